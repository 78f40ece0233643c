// The TCP line against a peer played by hand on the loopback address: the
// connect made by the first write, reads within the serial timeouts, a
// connection refused or closed by the peer, the reconnect that follows, and
// what the log says about it; the one connection that the lines of ports
// naming the same endpoint share; the bounded lookup of a host name. Runs
// on both systems.
#include "platform/tcp_line.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host_lookup.h"
#include "platform/log.h"
#include "tests/fixtures/loopback_listener.h"

namespace quenlor::platform {
namespace {

using quenlor::testing::LoopbackListener;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
constexpr int64_t kSlackMs = 500;

int64_t MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TcpEndpoint EndpointOf(const LoopbackListener &listener, LineKind kind = LineKind::ModbusTcp)
{
    TcpEndpoint endpoint;
    endpoint.kind = kind;
    endpoint.host = "127.0.0.1";
    endpoint.port = listener.Port();
    return endpoint;
}

bool WriteBytes(SerialLine &line, const Bytes &bytes)
{
    size_t written = 0;
    return line.Write(bytes.data(), bytes.size(), written) && written == bytes.size();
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
    LoopbackListener listener;
    ASSERT_TRUE(listener.Ok());
    auto line = OpenTcpLine(u"COM3:", EndpointOf(listener));
    ASSERT_TRUE(line->SetTimeouts(Timeouts(100)));
    // Before any write there is no connection to read from.
    size_t received = 0;
    uint8_t buffer[8];
    EXPECT_FALSE(line->Read(buffer, 4, received));

    const uint8_t request[] = {1, 2, 3};
    size_t written = 0;
    ASSERT_TRUE(line->Write(request, sizeof request, written));
    EXPECT_EQ(written, 3u);
    LoopbackListener::Peer peer = listener.Accept();
    ASSERT_NE(peer, LoopbackListener::kNoPeer);
    EXPECT_EQ(listener.Read(peer, 3), (std::vector<uint8_t>{1, 2, 3}));

    const Bytes answer{9, 8};
    ASSERT_TRUE(listener.Write(peer, answer));
    // Four asked, two come: the read ends at its total limit with those two.
    auto start = Clock::now();
    ASSERT_TRUE(line->Read(buffer, 4, received));
    EXPECT_EQ(received, 2u);
    EXPECT_EQ(buffer[0], 9);
    EXPECT_GE(MsSince(start), 100);
    EXPECT_LT(MsSince(start), 100 + kSlackMs);

    // What is waiting is discarded by a purge; the connection stays.
    ASSERT_TRUE(listener.Write(peer, answer));
    ASSERT_TRUE(line->Write(request, 1, written));
    EXPECT_EQ(listener.Read(peer, 1), (std::vector<uint8_t>{1}));
    EXPECT_TRUE(line->PurgeInput());
    ASSERT_TRUE(line->Read(buffer, 1, received));
    EXPECT_EQ(received, 0u);
    listener.ClosePeer(peer);
}

TEST(TcpLine, AnAnswerReadInStepsComesWholeAndAPurgeDropsWhatWasReadAhead)
{
    LoopbackListener listener;
    ASSERT_TRUE(listener.Ok());
    auto line = OpenTcpLine(u"COM3:", EndpointOf(listener));
    ASSERT_TRUE(line->SetTimeouts(Timeouts(1000)));
    const uint8_t request[] = {1};
    size_t written = 0;
    ASSERT_TRUE(line->Write(request, sizeof request, written));
    LoopbackListener::Peer peer = listener.Accept();
    ASSERT_NE(peer, LoopbackListener::kNoPeer);
    EXPECT_EQ(listener.Read(peer, 1), (std::vector<uint8_t>{1}));

    // The line takes what has come at its first step and hands the rest
    // to the next: nothing is lost or repeated.
    ASSERT_TRUE(listener.Write(peer, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    uint8_t head[3] = {};
    uint8_t rest[7] = {};
    size_t received = 0;
    ASSERT_TRUE(line->Read(head, sizeof head, received));
    ASSERT_EQ(received, 3u);
    ASSERT_TRUE(line->Read(rest, sizeof rest, received));
    ASSERT_EQ(received, 7u);
    EXPECT_EQ(Bytes(head, head + 3), (Bytes{1, 2, 3}));
    EXPECT_EQ(Bytes(rest, rest + 7), (Bytes{4, 5, 6, 7, 8, 9, 10}));

    // Bytes the line took ahead and nobody read are input a purge drops.
    ASSERT_TRUE(listener.Write(peer, Bytes{20, 21, 22}));
    ASSERT_TRUE(line->Read(head, 1, received));
    ASSERT_EQ(received, 1u);
    EXPECT_EQ(head[0], 20);
    EXPECT_TRUE(line->PurgeInput());
    ASSERT_TRUE(listener.Write(peer, Bytes{30}));
    ASSERT_TRUE(line->SetTimeouts(Timeouts(50)));
    ASSERT_TRUE(line->Read(head, sizeof head, received));
    ASSERT_EQ(received, 1u);
    EXPECT_EQ(head[0], 30);
    listener.ClosePeer(peer);
}

TEST(TcpLine, LineSettingsAreKeptButChangeNothing)
{
    LoopbackListener listener;
    ASSERT_TRUE(listener.Ok());
    auto line = OpenTcpLine(u"COM3:", EndpointOf(listener));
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
    LoopbackListener listener;
    ASSERT_TRUE(listener.Ok());
    TcpEndpoint endpoint = EndpointOf(listener);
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
    // The cause is the system's own text for a refused connection.
    const std::string prefix =
        "port COM3 (tcp://127.0.0.1:" + std::to_string(endpoint.port) + "): cannot connect: ";
    ASSERT_GT(lines[0].size(), prefix.size());
    EXPECT_EQ(lines[0].substr(0, prefix.size()), prefix);
    EXPECT_NE(lines[0].find("refused"), std::string::npos) << lines[0];
}

TEST(TcpLine, AConnectionClosedByThePeerFailsTheReadAndTheNextWriteReconnects)
{
    LoopbackListener listener;
    ASSERT_TRUE(listener.Ok());
    LogLines log;
    auto line = OpenTcpLine(u"COM3:", EndpointOf(listener));
    line->SetTimeouts(Timeouts(1000));
    const uint8_t request[] = {0x11, 0x22};
    size_t written = 0;
    ASSERT_TRUE(line->Write(request, 2, written));
    LoopbackListener::Peer first = listener.Accept();
    ASSERT_NE(first, LoopbackListener::kNoPeer);
    EXPECT_EQ(listener.Read(first, 2).size(), 2u);
    listener.ClosePeer(first);

    uint8_t buffer[4];
    size_t received = 0;
    auto start = Clock::now();
    EXPECT_FALSE(line->Read(buffer, 4, received));
    EXPECT_LT(MsSince(start), kSlackMs); // at once, not at the timeout
    EXPECT_FALSE(line->Read(buffer, 4, received));

    ASSERT_TRUE(line->Write(request, 2, written));
    LoopbackListener::Peer second = listener.Accept();
    ASSERT_NE(second, LoopbackListener::kNoPeer);
    EXPECT_EQ(listener.Read(second, 2), (std::vector<uint8_t>{0x11, 0x22}));
    listener.ClosePeer(second);

    const std::string name =
        "port COM3 (tcp://127.0.0.1:" + std::to_string(EndpointOf(listener).port) + ")";
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{name + ": connection lost: closed by the peer",
                                                     name + ": connected"}));
}

TEST(TcpLine, LinesShareTheConnectionOfTheSameSchemeHostAndPort)
{
    TcpEndpoint base;
    base.host = "gateway.plant";
    base.port = 1502;
    struct Case {
        const char *name;
        TcpEndpoint other;
        bool shared;
    };
    const Case cases[] = {
        {"the same endpoint", base, true},
        {"the host in other case", {LineKind::ModbusTcp, "Gateway.PLANT", 1502}, true},
        {"RTU frames to the same host and port",
         {LineKind::RtuOverTcp, "gateway.plant", 1502},
         false},
        {"another TCP port", {LineKind::ModbusTcp, "gateway.plant", 1503}, false},
        {"another host", {LineKind::ModbusTcp, "gateway.plant2", 1502}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto first = OpenTcpLine(u"COM3:", base);
        auto second = OpenTcpLine(u"COM4:", c.other);
        EXPECT_EQ(&first->ExchangeLock() == &second->ExchangeLock(), c.shared);
        // A line's own settings stay its own over a shared connection.
        ASSERT_TRUE(first->SetTimeouts(Timeouts(100)));
        ASSERT_TRUE(second->SetTimeouts(Timeouts(200)));
        LineTimeouts got;
        ASSERT_TRUE(first->GetTimeouts(got));
        EXPECT_EQ(got.readTotalTimeoutConstant, 100u);
    }
}

TEST(TcpLine, PortsOfOneEndpointSendOverOneConnectionThatCloseWithTheLastLine)
{
    LoopbackListener listener;
    ASSERT_TRUE(listener.Ok());
    auto first = OpenTcpLine(u"COM3:", EndpointOf(listener));
    auto second = OpenTcpLine(u"COM4:", EndpointOf(listener));
    first->SetTimeouts(Timeouts(300));
    second->SetTimeouts(Timeouts(300));
    ASSERT_TRUE(WriteBytes(*first, {1}));
    LoopbackListener::Peer peer = listener.Accept();
    ASSERT_NE(peer, LoopbackListener::kNoPeer);
    EXPECT_EQ(listener.Read(peer, 1), Bytes{1});
    // The second port's request comes over the same connection, and the
    // answer is read by whichever line reads next.
    ASSERT_TRUE(WriteBytes(*second, {2}));
    EXPECT_EQ(listener.Read(peer, 1), Bytes{2});
    ASSERT_TRUE(listener.Write(peer, {7}));
    uint8_t buffer[1];
    size_t received = 0;
    ASSERT_TRUE(second->Read(buffer, 1, received));
    ASSERT_EQ(received, 1u);
    EXPECT_EQ(buffer[0], 7);

    // One port closing its line leaves the connection to the other.
    first.reset();
    ASSERT_TRUE(WriteBytes(*second, {3}));
    EXPECT_EQ(listener.Read(peer, 1), Bytes{3});
    second.reset();
    EXPECT_TRUE(listener.PeerClosed(peer));
    listener.ClosePeer(peer);

    // A line opened after that makes a connection of its own.
    auto third = OpenTcpLine(u"COM3:", EndpointOf(listener));
    third->SetTimeouts(Timeouts(300));
    ASSERT_TRUE(WriteBytes(*third, {4}));
    LoopbackListener::Peer next = listener.Accept();
    ASSERT_NE(next, LoopbackListener::kNoPeer);
    EXPECT_EQ(listener.Read(next, 1), Bytes{4});
    listener.ClosePeer(next);
}

TEST(TcpLine, ModbusTcpAndRtuFramesToOneHostAndPortAreTwoConnections)
{
    LoopbackListener listener;
    ASSERT_TRUE(listener.Ok());
    auto tcp = OpenTcpLine(u"COM3:", EndpointOf(listener, LineKind::ModbusTcp));
    auto rtu = OpenTcpLine(u"COM4:", EndpointOf(listener, LineKind::RtuOverTcp));
    tcp->SetTimeouts(Timeouts(300));
    rtu->SetTimeouts(Timeouts(300));
    ASSERT_TRUE(WriteBytes(*tcp, {1}));
    LoopbackListener::Peer first = listener.Accept();
    ASSERT_NE(first, LoopbackListener::kNoPeer);
    EXPECT_EQ(listener.Read(first, 1), Bytes{1});
    ASSERT_TRUE(WriteBytes(*rtu, {2}));
    LoopbackListener::Peer second = listener.Accept();
    ASSERT_NE(second, LoopbackListener::kNoPeer);
    EXPECT_EQ(listener.Read(second, 1), Bytes{2});
    listener.ClosePeer(first);
    listener.ClosePeer(second);
}

TEST(TcpLine, AConnectionLostOnOnePortIsMadeAgainByTheNextWriteOfAnother)
{
    LoopbackListener listener;
    ASSERT_TRUE(listener.Ok());
    LogLines log;
    auto first = OpenTcpLine(u"COM3:", EndpointOf(listener));
    auto second = OpenTcpLine(u"COM4:", EndpointOf(listener));
    first->SetTimeouts(Timeouts(1000));
    second->SetTimeouts(Timeouts(1000));
    ASSERT_TRUE(WriteBytes(*first, {1}));
    LoopbackListener::Peer lost = listener.Accept();
    ASSERT_NE(lost, LoopbackListener::kNoPeer);
    EXPECT_EQ(listener.Read(lost, 1), Bytes{1});
    listener.ClosePeer(lost);
    uint8_t buffer[4];
    size_t received = 0;
    EXPECT_FALSE(first->Read(buffer, 4, received));
    // The other port's line has no connection either until it writes.
    EXPECT_FALSE(second->Read(buffer, 4, received));

    ASSERT_TRUE(WriteBytes(*second, {2}));
    LoopbackListener::Peer again = listener.Accept();
    ASSERT_NE(again, LoopbackListener::kNoPeer);
    EXPECT_EQ(listener.Read(again, 1), Bytes{2});
    // And the first port's line uses the new connection.
    ASSERT_TRUE(WriteBytes(*first, {3}));
    EXPECT_EQ(listener.Read(again, 1), Bytes{3});
    listener.ClosePeer(again);

    const std::string endpoint = " (tcp://127.0.0.1:" + std::to_string(listener.Port()) + ")";
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"port COM3" + endpoint +
                                                         ": connection lost: closed by the peer",
                                                     "port COM4" + endpoint + ": connected"}));
}

// A name resolver that answers only once the test opens it, with the
// loopback address, and counts the lookups that began.
class GatedResolver {
public:
    GatedResolver() { SetHostResolverForTesting(Hook()); }
    ~GatedResolver()
    {
        Open();
        SetHostResolverForTesting(nullptr);
    }
    GatedResolver(const GatedResolver &) = delete;
    GatedResolver &operator=(const GatedResolver &) = delete;

    void Open()
    {
        std::lock_guard<std::mutex> guard(shared_->mutex);
        shared_->open = true;
        shared_->changed.notify_all();
    }
    // Waits (bounded) until `count` lookups have begun.
    bool WaitForLookups(int count)
    {
        std::unique_lock<std::mutex> guard(shared_->mutex);
        return shared_->changed.wait_for(guard, std::chrono::seconds(5),
                                         [&] { return shared_->lookups >= count; });
    }
    int Lookups()
    {
        std::lock_guard<std::mutex> guard(shared_->mutex);
        return shared_->lookups;
    }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        int lookups = 0;
    };

    HostResolver Hook()
    {
        // The lookup's thread may outlive the test: it keeps what it uses.
        std::shared_ptr<Shared> shared = shared_;
        return [shared](const TcpEndpoint &endpoint, std::vector<os::TcpAddress> &addresses,
                        std::string &error) {
            std::unique_lock<std::mutex> guard(shared->mutex);
            ++shared->lookups;
            shared->changed.notify_all();
            shared->changed.wait(guard, [&] { return shared->open; });
            TcpEndpoint loopback = endpoint;
            loopback.host = "127.0.0.1";
            return os::TcpResolve(loopback, true, addresses, error);
        };
    }

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

TEST(HostLookup, AnAddressNeedsNoLookup)
{
    GatedResolver resolver;
    for (const char *host : {"127.0.0.1", "::1"}) {
        TcpEndpoint endpoint;
        endpoint.host = host;
        endpoint.port = 502;
        HostLookup lookup(endpoint);
        std::vector<os::TcpAddress> addresses;
        std::string error;
        EXPECT_TRUE(lookup.Addresses(50, addresses, error)) << host << ": " << error;
        EXPECT_EQ(addresses.size(), 1u) << host;
    }
    EXPECT_EQ(resolver.Lookups(), 0);
}

// A resolver that does not answer costs a connect its time limit and no
// more; the lookup goes on alone, and what it finds serves the next connect.
TEST(HostLookup, ALookupThatDoesNotEndInTimeFailsAndItsLateResultServesTheNextConnect)
{
    GatedResolver resolver;
    TcpEndpoint endpoint;
    endpoint.host = "plc.test";
    endpoint.port = 502;
    HostLookup lookup(endpoint);
    std::vector<os::TcpAddress> addresses;
    std::string error;
    auto start = Clock::now();
    EXPECT_FALSE(lookup.Addresses(50, addresses, error));
    EXPECT_GE(MsSince(start), 50);
    EXPECT_LT(MsSince(start), 50 + kSlackMs);
    EXPECT_EQ(error, "the name lookup of plc.test did not end within 50 ms");
    ASSERT_TRUE(resolver.WaitForLookups(1));
    // A connect while that lookup still runs waits for it, not for another.
    EXPECT_FALSE(lookup.Addresses(20, addresses, error));
    EXPECT_EQ(resolver.Lookups(), 1);

    resolver.Open();
    error.clear();
    ASSERT_TRUE(lookup.Addresses(5000, addresses, error)) << error;
    EXPECT_EQ(addresses.size(), 1u);
    EXPECT_EQ(resolver.Lookups(), 1) << "the late result was not the one taken";
    // That result served once; the next connect looks the name up again.
    ASSERT_TRUE(lookup.Addresses(5000, addresses, error)) << error;
    EXPECT_EQ(resolver.Lookups(), 2);
}

TEST(HostLookup, AConnectWhoseLookupTimesOutIsLoggedAndTheNextOneConnects)
{
    LogLines log;
    GatedResolver resolver;
    LoopbackListener listener;
    ASSERT_TRUE(listener.Ok());
    TcpEndpoint endpoint = EndpointOf(listener);
    endpoint.host = "plc.test";
    auto line = OpenTcpLine(u"COM3:", endpoint);
    ASSERT_TRUE(line->SetTimeouts(Timeouts(50)));
    EXPECT_FALSE(WriteBytes(*line, {1}));
    const std::string name = "port COM3 (tcp://plc.test:" + std::to_string(listener.Port()) + ")";
    EXPECT_EQ(
        log.Lines(),
        (std::vector<std::string>{
            name + ": cannot connect: the name lookup of plc.test did not end within 50 ms"}));

    resolver.Open();
    ASSERT_TRUE(line->SetTimeouts(Timeouts(5000)));
    ASSERT_TRUE(WriteBytes(*line, {2}));
    LoopbackListener::Peer peer = listener.Accept();
    ASSERT_NE(peer, LoopbackListener::kNoPeer);
    EXPECT_EQ(listener.Read(peer, 1), Bytes{2});
    listener.ClosePeer(peer);
}

} // namespace
} // namespace quenlor::platform
