#include "platform/tcp_line.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/line_timing.h"
#include "platform/log.h"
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

class TcpLine final : public SerialLine {
public:
    TcpLine(std::u16string_view portName, TcpEndpoint endpoint)
        : endpoint_(std::move(endpoint)),
          name_(PortLabel(portName) + " (" + Describe(endpoint_) + ")")
    {
    }
    ~TcpLine() override { Drop(); }

    LineKind Kind() const override { return endpoint_.kind; }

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
        if (socket_ == os::kNoSocket) {
            return true;
        }
        uint8_t chunk[512];
        std::string error;
        for (;;) {
            long got = os::TcpReceive(socket_, chunk, sizeof chunk, error);
            if (got == os::kTcpWouldBlock) {
                purged_ = true;
                return true;
            }
            if (got == os::kTcpFailed) {
                Broken(error);
                return true;
            }
        }
    }

private:
    bool Connect();
    void Drop()
    {
        if (socket_ != os::kNoSocket) {
            os::TcpClose(socket_);
            socket_ = os::kNoSocket;
        }
    }
    void Broken(const std::string &error)
    {
        Drop();
        Log(LogLevel::Warning, name_ + ": connection lost: " + error);
        reported_ = error;
    }

    // Constant after construction.
    const TcpEndpoint endpoint_;
    const std::string name_;

    LineSettings settings_;
    LineTimeouts timeouts_;
    os::TcpSocket socket_ = os::kNoSocket;
    // Set by a purge that emptied the input and cleared by the next read:
    // nothing can be waiting that the purge did not take, so that read
    // starts by waiting.
    bool purged_ = false;
    // The cause of the last failure that was logged; empty while connected
    // or before the first attempt.
    std::string reported_;
};

bool TcpLine::Connect()
{
    const uint32_t limit = timeouts_.readTotalTimeoutConstant;
    const int timeoutMs = limit == 0 || limit == kMaxDword
                              ? kDefaultConnectMs
                              : static_cast<int>(std::min<uint32_t>(limit, 0x7FFFFFFF));
    std::string error;
    socket_ = os::TcpConnect(endpoint_, timeoutMs, error);
    if (socket_ == os::kNoSocket) {
        if (error != reported_) {
            Log(LogLevel::Warning, name_ + ": cannot connect: " + error);
            reported_ = error;
        }
        return false;
    }
    if (!reported_.empty()) {
        Log(LogLevel::Info, name_ + ": connected");
        reported_.clear();
    }
    return true;
}

bool TcpLine::Read(uint8_t *buffer, size_t size, size_t &received)
{
    received = 0;
    if (socket_ == os::kNoSocket) {
        return false;
    }
    if (size == 0) {
        return true;
    }
    // The serial driver's timeout rules, as on a serial line.
    ReadTiming timing(timeouts_, size, NowUs());
    std::string error;
    bool knownEmpty = purged_ && !timing.ReturnAtOnce();
    purged_ = false;
    for (;;) {
        long got = knownEmpty ? os::kTcpWouldBlock
                              : os::TcpReceive(socket_, buffer + received, size - received, error);
        knownEmpty = false;
        if (got == os::kTcpFailed) {
            Broken(error);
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
        if (os::TcpWait(socket_, false, waitMs, error) < 0) {
            Broken(error);
            return received > 0;
        }
    }
}

bool TcpLine::Write(const uint8_t *data, size_t size, size_t &written)
{
    written = 0;
    if (socket_ == os::kNoSocket && !Connect()) {
        return false;
    }
    const LineTimeouts t = timeouts_;
    const int64_t total =
        TotalLimitMs(t.writeTotalTimeoutMultiplier, t.writeTotalTimeoutConstant, size);
    const int64_t start = NowUs();
    std::string error;
    while (written < size) {
        long done = os::TcpSend(socket_, data + written, size - written, error);
        if (done == os::kTcpFailed) {
            Broken(error);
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
                Drop();
                return true;
            }
            waitMs = WaitMs(left);
        }
        if (os::TcpWait(socket_, true, waitMs, error) < 0) {
            Broken(error);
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
