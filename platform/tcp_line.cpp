#include "platform/tcp_line.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/host_lookup.h"
#include "platform/line_timing.h"
#include "platform/log.h"
#include "platform/no_destructor.h"
#include "platform/read_ahead.h"
#include "platform/sync.h"
#include "platform/tcp_socket.h"

namespace quenlor::platform {

namespace {

constexpr uint32_t kMaxDword = 0xFFFFFFFFu;
// The connect limit of a line whose timeouts were never set.
constexpr int kDefaultConnectMs = 1000;

// Real waits on a real connection: the system's injectable Clock is not
// used.
int64_t NowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// One TCP connection to an endpoint, shared by the lines of every port
// whose map value names it. Its fields are guarded by its lock, which is
// also the exchange lock of those lines. It lives as long as one of them.
struct Connection {
    explicit Connection(const TcpEndpoint &endpoint) : lookup(endpoint) {}
    ~Connection()
    {
        // The last line has gone: no one else can hold the lock.
        if (socket != os::kNoSocket) {
            os::TcpClose(socket);
        }
    }

    // Closes the socket; the next exchange connects again.
    void Drop() REQUIRES(lock)
    {
        ahead.Clear();
        if (socket != os::kNoSocket) {
            os::TcpClose(socket);
            socket = os::kNoSocket;
        }
    }
    // `name` is the line's name for the log.
    void Broken(const std::string &name, const std::string &error) REQUIRES(lock)
    {
        Drop();
        Log(LogLevel::Warning, name + ": connection lost: " + error);
        reported = error;
    }
    bool Connect(int timeoutMs, const std::string &name) REQUIRES(lock);

    CriticalSection lock;
    os::TcpSocket socket GUARDED_BY(lock) = os::kNoSocket;
    // Set by a purge that emptied the input and cleared by the next read:
    // nothing can be waiting that the purge did not take, so that read
    // starts by waiting.
    bool purged GUARDED_BY(lock) = false;
    // What the socket gave beyond what a read asked for.
    ReadAhead ahead GUARDED_BY(lock);
    // The cause of the last failure that was logged; empty while connected
    // or before the first attempt. One record for all the lines: a lost
    // endpoint is logged once, not once per port.
    std::string reported GUARDED_BY(lock);
    // The endpoint's addresses, looked up again for each connect.
    HostLookup lookup GUARDED_BY(lock);
};

bool Connection::Connect(int timeoutMs, const std::string &name)
{
    const int64_t start = NowUs();
    std::string error;
    std::vector<os::TcpAddress> addresses;
    if (lookup.Addresses(timeoutMs, addresses, error)) {
        // The lookup and the connect share the time limit.
        const int64_t spentMs = (NowUs() - start) / 1000;
        socket = os::TcpConnect(addresses, std::max<int>(1, timeoutMs - static_cast<int>(spentMs)),
                                error);
    }
    if (socket == os::kNoSocket) {
        if (error != reported) {
            Log(LogLevel::Warning, name + ": cannot connect: " + error);
            reported = error;
        }
        return false;
    }
    if (!reported.empty()) {
        Log(LogLevel::Info, name + ": connected");
        reported.clear();
    }
    return true;
}

// The connections of the process by endpoint: the scheme, the host without
// regard to case, the TCP port. Entries are weak, so the last line of a
// connection closes it; expired entries are swept when lines are opened.
// connectionsLock is a leaf (common/lock_order.h): it is held only to find
// or add an entry, never while a connection is used or destroyed.
using ConnectionKey = std::tuple<LineKind, std::string, uint16_t>;

ConnectionKey KeyOf(const TcpEndpoint &endpoint)
{
    std::string host = endpoint.host;
    for (char &c : host) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return {endpoint.kind, std::move(host), endpoint.port};
}

CriticalSection connectionsLock;
// Never destroyed: a port's line may be opened while the process ends.
NoDestructor<std::map<ConnectionKey, std::weak_ptr<Connection>>>
    connections GUARDED_BY(connectionsLock);

std::shared_ptr<Connection> SharedConnection(const TcpEndpoint &endpoint)
{
    ConnectionKey key = KeyOf(endpoint);
    std::shared_ptr<Connection> connection;
    Lock guard(connectionsLock);
    std::erase_if(*connections, [](const auto &entry) { return entry.second.expired(); });
    std::weak_ptr<Connection> &entry = (*connections)[key];
    connection = entry.lock();
    if (!connection) {
        connection = std::make_shared<Connection>(endpoint);
        entry = connection;
    }
    return connection;
}

// A port's line: its own settings, timeouts and name over the shared
// connection. The settings and timeouts are the port's (its lock
// serialises their users); every use of the connection takes the
// connection's lock, which ExchangeLock hands to the exchange.
class TcpLine final : public SerialLine {
public:
    TcpLine(std::u16string_view portName, TcpEndpoint endpoint)
        : endpoint_(std::move(endpoint)),
          name_(PortLabel(portName) + " (" + Describe(endpoint_) + ")"),
          owner_(SharedConnection(endpoint_)), connection_(*owner_)
    {
    }

    LineKind Kind() const override { return endpoint_.kind; }
    CriticalSection &ExchangeLock() override { return connection_.lock; }

    bool GetSettings(LineSettings &settings) override
    {
        settings = settings_;
        return true;
    }
    bool SetSettings(const LineSettings &settings) override
    {
        settings_ = settings;
        return true;
    }
    bool GetTimeouts(LineTimeouts &timeouts) override
    {
        timeouts = timeouts_;
        return true;
    }
    bool SetTimeouts(const LineTimeouts &timeouts) override
    {
        timeouts_ = timeouts;
        return true;
    }

    bool Read(uint8_t *buffer, size_t size, size_t &received) override;
    bool Write(const uint8_t *data, size_t size, size_t &written) override;

    bool PurgeInput() override
    {
        Connection &c = connection_;
        Lock guard(c.lock);
        c.ahead.Clear();
        if (c.socket == os::kNoSocket) {
            return true;
        }
        uint8_t chunk[512];
        std::string error;
        for (;;) {
            long got = os::TcpReceive(c.socket, chunk, sizeof chunk, error);
            if (got == os::kTcpWouldBlock) {
                c.purged = true;
                return true;
            }
            if (got == os::kTcpFailed) {
                c.Broken(name_, error);
                return true;
            }
        }
    }

private:
    // Constant after construction.
    const TcpEndpoint endpoint_;
    const std::string name_;
    const std::shared_ptr<Connection> owner_;
    Connection &connection_; // *owner_

    LineSettings settings_;
    LineTimeouts timeouts_;
};

bool TcpLine::Read(uint8_t *buffer, size_t size, size_t &received)
{
    Connection &c = connection_;
    Lock guard(c.lock);
    received = 0;
    if (c.socket == os::kNoSocket) {
        return false;
    }
    if (size == 0) {
        return true;
    }
    // The serial driver's timeout rules, as on a serial line.
    ReadTiming timing(timeouts_, size, NowUs());
    std::string error;
    bool knownEmpty = c.purged && !timing.ReturnAtOnce();
    c.purged = false;
    const os::TcpSocket socket = c.socket;
    auto receive = [socket, &error](uint8_t *into, size_t most) {
        return os::TcpReceive(socket, into, most, error);
    };
    for (;;) {
        long got = knownEmpty ? os::kTcpWouldBlock
                              : c.ahead.Read(buffer + received, size - received, receive);
        knownEmpty = false;
        if (got == os::kTcpFailed) {
            c.Broken(name_, error);
            // What came before the break is still handed over; the next
            // read reports the failure.
            return received > 0;
        }
        if (got > 0) {
            received += static_cast<size_t>(got);
            timing.GotBytes(NowUs());
            if (received == size || timing.ReturnOnFirst()) {
                return true;
            }
            continue;
        }
        int waitMs = -1;
        if (timing.ReturnAtOnce() || !timing.NextWait(received, NowUs(), waitMs)) {
            return true;
        }
        if (os::TcpWait(c.socket, false, waitMs, error) < 0) {
            c.Broken(name_, error);
            return received > 0;
        }
    }
}

bool TcpLine::Write(const uint8_t *data, size_t size, size_t &written)
{
    Connection &c = connection_;
    Lock guard(c.lock);
    written = 0;
    if (c.socket == os::kNoSocket) {
        // The read total constant, which the port sets to the device's
        // timeout, is also the time the connect may take.
        const uint32_t limit = timeouts_.readTotalTimeoutConstant;
        const int timeoutMs = limit == 0 || limit == kMaxDword
                                  ? kDefaultConnectMs
                                  : static_cast<int>(std::min<uint32_t>(limit, 0x7FFFFFFF));
        if (!c.Connect(timeoutMs, name_)) {
            return false;
        }
    }
    const LineTimeouts t = timeouts_;
    const int64_t total =
        TotalLimitMs(t.writeTotalTimeoutMultiplier, t.writeTotalTimeoutConstant, size);
    const int64_t start = NowUs();
    std::string error;
    while (written < size) {
        long done = os::TcpSend(c.socket, data + written, size - written, error);
        if (done == os::kTcpFailed) {
            c.Broken(name_, error);
            return false;
        }
        if (done > 0) {
            written += static_cast<size_t>(done);
            continue;
        }
        int waitMs = -1;
        if (total > 0) {
            int64_t left = start + total * 1000 - NowUs();
            if (left <= 0) {
                // A request cut short would leave the peer with half a
                // frame: the connection is of no more use.
                c.Drop();
                return true;
            }
            waitMs = WaitMs(left);
        }
        if (os::TcpWait(c.socket, true, waitMs, error) < 0) {
            c.Broken(name_, error);
            return false;
        }
    }
    return true;
}

} // namespace

std::unique_ptr<SerialLine> OpenTcpLine(std::u16string_view portName, const TcpEndpoint &endpoint)
{
    return std::make_unique<TcpLine>(portName, endpoint);
}

} // namespace quenlor::platform
