// The TCP line against a raw server on the loopback address: the connect
// made by the first write, reads within the serial timeouts, a connection
// refused or closed by the peer, the reconnect that follows, and what the
// log says about it.
#include "platform/tcp_line.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/log.h"

namespace quenlor::platform {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kSlackMs = 500;

int64_t MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A listening socket on 127.0.0.1 that the test accepts from by hand.
class Listener {
public:
    Listener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&address), size) == 0 &&
            listen(fd_, 4) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &size) == 0) {
            endpoint_.host = "127.0.0.1";
            endpoint_.port = ntohs(address.sin_port);
        }
    }
    ~Listener() { Close(); }
    void Close()
    {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    bool Ok() const { return endpoint_.port != 0; }
    const TcpEndpoint &Endpoint() const { return endpoint_; }
    // A connection waiting to be accepted, or -1 after a bounded wait.
    int Accept()
    {
        pollfd wait{fd_, POLLIN, 0};
        if (poll(&wait, 1, 2000) != 1) {
            return -1;
        }
        return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    int fd_ = -1;
    TcpEndpoint endpoint_;
};

std::vector<uint8_t> ReadSome(int fd, size_t size)
{
    std::vector<uint8_t> bytes(size);
    size_t got = 0;
    while (got < size) {
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, 2000) != 1) {
            break;
        }
        ssize_t n = ::read(fd, bytes.data() + got, size - got);
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

class LogLines {
public:
    LogLines()
    {
        previous_ = SetLogHookForTesting([this](LogLevel, std::string_view line) {
            std::lock_guard<std::mutex> guard(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~LogLines() { SetLogHookForTesting(previous_); }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }

private:
    LogHook previous_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

LineTimeouts Timeouts(uint32_t constant)
{
    LineTimeouts timeouts;
    timeouts.readTotalTimeoutMultiplier = 1;
    timeouts.readTotalTimeoutConstant = constant;
    timeouts.writeTotalTimeoutMultiplier = 1;
    timeouts.writeTotalTimeoutConstant = constant;
    return timeouts;
}

TEST(TcpLine, TheFirstWriteConnectsAndReadsKeepTheSerialTimeouts)
{
    Listener listener;
    ASSERT_TRUE(listener.Ok());
    auto line = OpenTcpLine(u"COM3:", listener.Endpoint());
    ASSERT_TRUE(line->SetTimeouts(Timeouts(100)));
    // Before any write there is no connection to read from.
    size_t received = 0;
    uint8_t buffer[8];
    EXPECT_FALSE(line->Read(buffer, 4, received));

    const uint8_t request[] = {1, 2, 3};
    size_t written = 0;
    ASSERT_TRUE(line->Write(request, sizeof request, written));
    EXPECT_EQ(written, 3u);
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    EXPECT_EQ(ReadSome(peer, 3), (std::vector<uint8_t>{1, 2, 3}));

    const uint8_t answer[] = {9, 8};
    ASSERT_EQ(::write(peer, answer, 2), 2);
    // Four asked, two come: the read ends at its total limit with those two.
    auto start = Clock::now();
    ASSERT_TRUE(line->Read(buffer, 4, received));
    EXPECT_EQ(received, 2u);
    EXPECT_EQ(buffer[0], 9);
    EXPECT_GE(MsSince(start), 100);
    EXPECT_LT(MsSince(start), 100 + kSlackMs);

    // What is waiting is discarded by a purge; the connection stays.
    ASSERT_EQ(::write(peer, answer, 2), 2);
    ASSERT_TRUE(line->Write(request, 1, written));
    EXPECT_EQ(ReadSome(peer, 1), (std::vector<uint8_t>{1}));
    EXPECT_TRUE(line->PurgeInput());
    ASSERT_TRUE(line->Read(buffer, 1, received));
    EXPECT_EQ(received, 0u);
    close(peer);
}

TEST(TcpLine, LineSettingsAreKeptButChangeNothing)
{
    Listener listener;
    ASSERT_TRUE(listener.Ok());
    auto line = OpenTcpLine(u"COM3:", listener.Endpoint());
    LineSettings wanted;
    wanted.baudRate = 1234;
    wanted.byteSize = 7;
    wanted.parity = Parity::Even;
    ASSERT_TRUE(line->SetSettings(wanted));
    LineSettings got;
    ASSERT_TRUE(line->GetSettings(got));
    EXPECT_EQ(got.baudRate, 1234u);
    EXPECT_EQ(got.byteSize, 7);
    EXPECT_EQ(got.parity, Parity::Even);
}

TEST(TcpLine, ARefusedConnectIsLoggedOnceWithTheSystemsText)
{
    Listener listener;
    ASSERT_TRUE(listener.Ok());
    TcpEndpoint endpoint = listener.Endpoint();
    listener.Close();
    LogLines log;
    auto line = OpenTcpLine(u"COM3:", endpoint);
    line->SetTimeouts(Timeouts(1000));
    const uint8_t request[] = {1};
    for (int attempt = 0; attempt < 3; ++attempt) {
        size_t written = 7;
        auto start = Clock::now();
        EXPECT_FALSE(line->Write(request, 1, written));
        EXPECT_EQ(written, 0u);
        EXPECT_LT(MsSince(start), kSlackMs);
    }
    std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "port COM3 (tcp://127.0.0.1:" + std::to_string(endpoint.port) +
                            "): cannot connect: Connection refused");
}

TEST(TcpLine, AConnectionClosedByThePeerFailsTheReadAndTheNextWriteReconnects)
{
    Listener listener;
    ASSERT_TRUE(listener.Ok());
    LogLines log;
    auto line = OpenTcpLine(u"COM3:", listener.Endpoint());
    line->SetTimeouts(Timeouts(1000));
    const uint8_t request[] = {0x11, 0x22};
    size_t written = 0;
    ASSERT_TRUE(line->Write(request, 2, written));
    int first = listener.Accept();
    ASSERT_GE(first, 0);
    EXPECT_EQ(ReadSome(first, 2).size(), 2u);
    close(first);

    uint8_t buffer[4];
    size_t received = 0;
    auto start = Clock::now();
    EXPECT_FALSE(line->Read(buffer, 4, received));
    EXPECT_LT(MsSince(start), kSlackMs); // at once, not at the timeout
    EXPECT_FALSE(line->Read(buffer, 4, received));

    ASSERT_TRUE(line->Write(request, 2, written));
    int second = listener.Accept();
    ASSERT_GE(second, 0);
    EXPECT_EQ(ReadSome(second, 2), (std::vector<uint8_t>{0x11, 0x22}));
    close(second);

    const std::string name =
        "port COM3 (tcp://127.0.0.1:" + std::to_string(listener.Endpoint().port) + ")";
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{name + ": connection lost: closed by the peer",
                                                     name + ": connected"}));
}

} // namespace
} // namespace quenlor::platform
