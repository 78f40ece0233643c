// Modbus TCP and RTU over TCP: the poll and the writes against libmodbus's
// TCP server on the loopback address, through the port map, with the
// server's faults (a connection closed, an answer of another transaction,
// silence), a server that restarts and one that never accepts; two ports
// naming one endpoint over its one connection, polled at once; RTU frames
// over a connection answered by libmodbus's RTU slave.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include "common/com_api.h"
#include "modbus/framing.h"
#include "modbus/write.h"
#include "tests/fixtures/modbus_tcp_server.h"
#include "tests/modbus/rig.h"

namespace quenlor {
namespace {

using testing::MapPort;
using testing::ModbusTcpServer;
using testing::Model;
using testing::TempRegistry;
using Clock = std::chrono::steady_clock;

// Generous: it only catches a wait far longer than the timeout.
constexpr int64_t kSlackMs = 700;

// Uses the steady clock, so a change of the system time cannot disturb a measured wait. The cast
// drops the fraction: 149.9 ms counts as 149.
int64_t MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// One server, one port and one device of unit 17. Members are destroyed in reverse order, so the
// model goes before the server and the registry it was set up against.
class TcpTest : public ::testing::Test {
protected:
    TcpTest() : model(u"COM7", 500) { model.device.params.address = 17; }

    void SetUp() override
    {
        ASSERT_TRUE(registry.Ok());
        ASSERT_TRUE(server.Start());
        // The mapping must be in place before the first poll, because that is when the port is
        // opened by its name.
        ASSERT_TRUE(MapPort(u"COM7", server.Endpoint()));
        for (int i = 0; i < 16; ++i) {
            // Each register's value tells its address: register 4 holds 0x104. A read from the
            // wrong place therefore shows up as a wrong value, and the tests below count on these
            // numbers.
            server.SetHolding(i, static_cast<uint16_t>(0x100 + i));
        }
    }

    // Runs the whole poll in the calling thread, so these tests can look at their tags right
    // afterwards without taking the tag lock.
    void Poll() { PollTags(model.device, model.list); }

    TempRegistry registry;
    ModbusTcpServer server;
    Model model;
};

TEST_F(TcpTest, APollReadsTheRegistersThroughTheMbapHeaderAndTheUnitIdentifier)
{
    OModbusTag &low = model.Add(kRegOutput, 0, 1);
    // Registers 4 and 5. Together with the tag at 0 the list spans registers 0 to 5, which one
    // read of six covers, including the unused 1 to 3.
    OModbusTag &pair = model.Add(kRegOutput, 4, 2, VT_I4);
    Poll();
    EXPECT_EQ(model.port.transport.load(), platform::LineKind::ModbusTcp);
    // Compares addresses: the framing has to be the shared TCP object itself, not merely one that
    // behaves like it.
    EXPECT_EQ(&FramingOf(model.port), &kTcpFraming);
    {
        // The device's timeout, and no interval limit at 9600 baud: a TCP
        // connection has no character time.
        platform::Lock guard(model.port.lock);
        ASSERT_NE(model.port.handle, nullptr);
        platform::LineTimeouts timeouts;
        ASSERT_TRUE(model.port.handle->GetTimeouts(timeouts));
        EXPECT_EQ(model.port.baudRate, 9600u);
        EXPECT_EQ(timeouts.readIntervalTimeout, 0u);
        EXPECT_EQ(timeouts.readTotalTimeoutConstant, 500u);
    }
    ASSERT_EQ(low.quality, kQualityGood);
    EXPECT_EQ(low.value.iVal, 0x100);
    ASSERT_EQ(pair.quality, kQualityGood);
    // The lower address gives the low word: 0x104 from register 4 and 0x105 from register 5 make
    // 0x01050104.
    EXPECT_EQ(pair.value.lVal, 0x105 << 16 | 0x104);

    Poll();
    std::vector<ModbusTcpServer::Request> requests = server.Requests();
    // Two polls, two requests: each poll fetched both tags in a single read.
    ASSERT_EQ(requests.size(), 2u);
    for (const ModbusTcpServer::Request &r : requests) {
        EXPECT_EQ(r.unit, 17);
        EXPECT_EQ(r.function, 3);
        EXPECT_EQ(r.address, 0);
        EXPECT_EQ(r.count, 6);
    }
    EXPECT_NE(requests[0].transaction, requests[1].transaction);
    // The second poll reused the connection that the first one opened.
    EXPECT_EQ(server.Connections(), 1u);
}

TEST_F(TcpTest, AnExceptionAnswerCountsAsAnExceptionWithItsCode)
{
    // Past the server's registers: libmodbus answers "illegal data address".
    OModbusTag &tag = model.Add(kRegOutput, ModbusTcpServer::kMapSize + 10, 1);
    Poll();
    EXPECT_EQ(tag.quality, kQualityCommFailure);
    DeviceHealthSnapshot health = model.device.health.Snapshot();
    EXPECT_EQ(health.exceptions, 1u);
    EXPECT_EQ(health.lastException, 2);
    // The exception is a well-formed answer that refuses the request, so it must not be counted as
    // a damaged frame.
    EXPECT_EQ(health.checksumErrors, 0u);
    EXPECT_EQ(health.lastCause, FailureCause::Exception);
}

TEST_F(TcpTest, AWriteIsConfirmedByTheServersEcho)
{
    OModbusTag &tag = model.Add(kRegOutput, 9, 1);
    // Clearing comes first because VariantClear resets the type to VT_EMPTY; the type and value
    // set after it are what WriteTag sends.
    VariantClear(&tag.value);
    tag.value.vt = VT_I2;
    tag.value.iVal = 4321;
    EXPECT_TRUE(WriteTag(model.device, tag));
    EXPECT_EQ(tag.quality, kQualityGood);
    // Looks at the server's own register, so the write is proven to have arrived and not just to
    // have been reported as done.
    EXPECT_EQ(server.Holding(9), 4321);
}

TEST_F(TcpTest, TheDevicesBehindOneEndpointShareItsConnection)
{
    // A second device on the same OPort. This differs from SharedEndpointTest, where two separate
    // ports name one endpoint.
    ODevice second;
    second.params.port = &model.port;
    second.params.portName = model.port.name;
    second.params.timeout = 500;
    second.params.address = 18;
    OModbusTag other;
    other.registerType = kRegOutput;
    other.address = 2;
    other.length = 1;
    other.dataType = VT_I2;
    other.device = &second;
    PollList secondList;
    InsertSorted(&other, secondList);

    OModbusTag &tag = model.Add(kRegOutput, 1, 1);
    // Alternates the two devices, so a connection made anew at each change of unit would show up
    // in the count of connections.
    for (int round = 0; round < 2; ++round) {
        Poll();
        PollTags(second, secondList);
    }
    EXPECT_EQ(tag.quality, kQualityGood);
    EXPECT_EQ(other.quality, kQualityGood);
    EXPECT_EQ(other.value.iVal, 0x102);
    EXPECT_EQ(server.Connections(), 1u);
    std::vector<uint8_t> units;
    for (const ModbusTcpServer::Request &r : server.Requests()) {
        units.push_back(r.unit);
    }
    // The order matters as well as the units: two rounds of device 17 followed by device 18.
    EXPECT_EQ(units, (std::vector<uint8_t>{17, 18, 17, 18}));
}

// Each fault fails the exchange it hits and no other: the next poll is good.
TEST_F(TcpTest, AFaultyAnswerFailsItsExchangeAndTheNextPollIsGood)
{
    struct Case {
        const char *name;
        ModbusTcpServer::Fault fault;
        // How many new connections the server sees over the faulty poll and the good one after it.
        size_t reconnects;
    };
    const Case cases[] = {
        {"answer of another transaction", ModbusTcpServer::Fault::WrongTransaction, 0},
        {"connection closed by the server", ModbusTcpServer::Fault::Close, 1},
        {"no answer", ModbusTcpServer::Fault::Silence, 0},
    };
    OModbusTag &tag = model.Add(kRegOutput, 3, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Keeps the silent case short, since that poll has to wait for an answer that never comes.
        model.device.params.timeout = 200;
        Poll();
        ASSERT_EQ(tag.quality, kQualityGood);
        // The server's count runs on through all cases, so each case compares against its own
        // start. For the closed connection the difference is 1, for the others 0.
        const size_t before = server.Connections();
        server.QueueFault(c.fault);
        // Changed before the faulty poll, so that the old 0x103 still in the tag afterwards shows
        // a failed exchange leaves the value alone, and 0x4242 can only come from the poll after
        // it.
        server.SetHolding(3, 0x4242);
        Poll();
        EXPECT_EQ(tag.quality, kQualityCommFailure);
        EXPECT_EQ(tag.value.iVal, 0x103);
        Poll();
        EXPECT_EQ(tag.quality, kQualityGood);
        EXPECT_EQ(tag.value.iVal, 0x4242);
        // Only a closed connection is made again.
        EXPECT_EQ(server.Connections() - before, c.reconnects);
        // Puts back the value that the next case expects its tag to keep through the fault.
        server.SetHolding(3, 0x103);
    }
}

TEST_F(TcpTest, AServerThatRestartsIsReconnectedAtTheNextExchange)
{
    OModbusTag &tag = model.Add(kRegOutput, 0, 1);
    Poll();
    ASSERT_EQ(tag.quality, kQualityGood);
    // Remembered before the stop: the port map still names this number, so the server has to come
    // back on it.
    const uint16_t port = server.Port();

    server.Stop();
    Poll();
    EXPECT_EQ(tag.quality, kQualityCommFailure);
    // Refused while the server is away: each attempt fails at once.
    auto start = Clock::now();
    Poll();
    EXPECT_EQ(tag.quality, kQualityCommFailure);
    EXPECT_LT(MsSince(start), kSlackMs);

    ASSERT_TRUE(server.Start(port));
    server.SetHolding(0, 0x7777);
    Poll();
    EXPECT_EQ(tag.quality, kQualityGood);
    EXPECT_EQ(tag.value.iVal, 0x7777);
    // One connection before the stop and one after the restart; the refused attempts between them
    // add none.
    EXPECT_EQ(server.Connections(), 2u);
}

// Two ports mapped to one endpoint, with a device on each; the server
// answers each unit from registers of its own.
class SharedEndpointTest : public ::testing::Test {
protected:
    static constexpr uint8_t kUnits[2] = {17, 18};

    // The models are built in place in the array. Each Model keeps a pointer to its own port in
    // its device, and a copied or moved Model would still point at the port of the one it came
    // from.
    SharedEndpointTest() : models{Model(u"COM7", 500), Model(u"COM8", 500)}
    {
        for (int i = 0; i < 2; ++i) {
            models[i].device.params.address = kUnits[i];
            tags[i] = &models[i].Add(kRegOutput, 0, 2, VT_I4);
        }
    }

    void SetUp() override
    {
        ASSERT_TRUE(registry.Ok());
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(MapPort(u"COM7", server.Endpoint()));
        ASSERT_TRUE(MapPort(u"COM8", server.Endpoint()));
        for (uint8_t unit : kUnits) {
            server.SetUnitHolding(unit, 0, static_cast<uint16_t>(unit));
            // Unit 17 holds 17 and 0x111, unit 18 holds 18 and 0x112, so the tags read 0x01110011
            // and 0x01120012. An answer delivered to the wrong port cannot pass for the right one.
            server.SetUnitHolding(unit, 1, static_cast<uint16_t>(unit + 0x100));
        }
    }

    // The value unit `i`'s tag reads: its two registers, low word first.
    static int32_t Expected(int i) { return (kUnits[i] + 0x100) << 16 | kUnits[i]; }

    void Poll(int i) { PollTags(models[i].device, models[i].list); }
    // Takes no tag lock, so call it from the thread that polls model `i`, or once that thread has
    // been joined.
    bool Good(int i) const
    {
        return tags[i]->quality == kQualityGood && tags[i]->value.lVal == Expected(i);
    }

    TempRegistry registry;
    ModbusTcpServer server;
    Model models[2];
    OModbusTag *tags[2] = {};
};

TEST_F(SharedEndpointTest, TwoPortsPolledAtOnceShareOneConnectionAndEachGetsItsOwnAnswers)
{
    constexpr int kRounds = 60;
    // Holds both threads until each is ready, so that even the first polls, which open the
    // connection, compete with each other.
    std::latch start(2);
    // Each thread writes only its own element, and the totals are read after the join, so no lock
    // is needed.
    int good[2] = {0, 0};
    auto run = [&](int i) {
        start.arrive_and_wait();
        for (int round = 0; round < kRounds; ++round) {
            Poll(i);
            good[i] += Good(i) ? 1 : 0;
        }
    };
    std::thread other(run, 1);
    run(0);
    other.join();

    EXPECT_EQ(server.Connections(), 1u);
    size_t requests[2] = {0, 0};
    for (const ModbusTcpServer::Request &r : server.Requests()) {
        for (int i = 0; i < 2; ++i) {
            requests[i] += r.unit == kUnits[i] ? 1 : 0;
        }
    }
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(good[i], kRounds);
        // Exactly one request per round: no exchange was lost or sent twice while the two ports
        // took turns.
        EXPECT_EQ(requests[i], size_t{kRounds});
        DeviceHealthSnapshot health = models[i].device.health.Snapshot();
        EXPECT_EQ(health.requests, uint32_t{kRounds});
        EXPECT_EQ(health.failures, 0u);
    }
}

TEST_F(SharedEndpointTest, AConnectionTheServerDropsIsMadeAgainForBothPorts)
{
    Poll(0);
    Poll(1);
    ASSERT_TRUE(Good(0) && Good(1));
    ASSERT_EQ(server.Connections(), 1u);

    // The fault hits the next request to reach the server, so port 0 must be the one polled next.
    server.QueueFault(ModbusTcpServer::Fault::Close);
    Poll(0);
    EXPECT_EQ(tags[0]->quality, kQualityCommFailure);
    // The other port's next exchange connects again, and both use that.
    for (int round = 0; round < 2; ++round) {
        // Port 1 goes first so that it is the one to reconnect; port 0 then has to pick up a
        // connection it did not make.
        Poll(1);
        Poll(0);
        EXPECT_TRUE(Good(1));
        EXPECT_TRUE(Good(0));
    }
    EXPECT_EQ(server.Connections(), 2u);
}

TEST(TcpEndpoints, PortsOfTwoEndpointsGetAConnectionEach)
{
    TempRegistry registry;
    ASSERT_TRUE(registry.Ok());
    ModbusTcpServer servers[2];
    Model models[2] = {Model(u"COM7", 500), Model(u"COM8", 500)};
    OModbusTag *tags[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(servers[i].Start());
        // Different values, 0x10 and 0x11, show which server answered.
        servers[i].SetHolding(0, static_cast<uint16_t>(0x10 + i));
        tags[i] = &models[i].Add(kRegOutput, 0, 1);
    }
    ASSERT_TRUE(MapPort(u"COM7", servers[0].Endpoint()));
    ASSERT_TRUE(MapPort(u"COM8", servers[1].Endpoint()));
    for (int round = 0; round < 2; ++round) {
        for (Model &model : models) {
            PollTags(model.device, model.list);
        }
    }
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tags[i]->quality, kQualityGood);
        EXPECT_EQ(tags[i]->value.iVal, 0x10 + i);
        EXPECT_EQ(servers[i].Connections(), 1u);
        EXPECT_EQ(servers[i].Requests().size(), 2u);
    }
}

// A socket listening on 127.0.0.1 with `backlog`, its port (chosen by the
// system) in `port`; -1 on failure.
int ListenOnLoopback(int backlog, uint16_t &port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The tests run left to right and stop at the first failure. sin_port was left at zero, so
    // bind lets the system choose a port, and getsockname then writes that choice into `address`.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
        listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// A listening socket whose queue of accepted connections is full: the
// system answers no further connection request.
class FullListener {
public:
    // Leaves full_ false if listening fails or if none of the eight attempts stalls, so check Ok()
    // before relying on the endpoint.
    FullListener()
    {
        listener_ = ListenOnLoopback(0, port_);
        if (listener_ < 0) {
            return;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port_);
        const socklen_t size = sizeof address;
        // Fill the queue: connect until an attempt no longer completes at once.
        for (int i = 0; i < 8; ++i) {
            // Non-blocking, because a plain connect to a full queue would hang here instead of
            // reporting that it is stuck.
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            fillers_.push_back(fd);
            if (connect(fd, reinterpret_cast<sockaddr *>(&address), size) == 0) {
                continue;
            }
            pollfd wait{fd, POLLOUT, 0};
            // A result of 0 means 200 ms passed without the connection completing, so the queue is
            // full. Any other result moves on to the next attempt.
            if (poll(&wait, 1, 200) == 0) {
                full_ = true;
                return;
            }
        }
    }
    ~FullListener()
    {
        for (int fd : fillers_) {
            close(fd);
        }
        if (listener_ >= 0) {
            close(listener_);
        }
    }
    bool Ok() const { return full_; }
    std::string Endpoint() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

private:
    int listener_ = -1;
    uint16_t port_ = 0;
    bool full_ = false;
    std::vector<int> fillers_;
};

TEST(TcpConnect, AnEndpointThatNeverAcceptsFailsWithinTheDevicesTimeout)
{
    TempRegistry registry;
    ASSERT_TRUE(registry.Ok());
    FullListener listener;
    ASSERT_TRUE(listener.Ok());
    ASSERT_TRUE(MapPort(u"COM7", listener.Endpoint()));
    Model model(u"COM7", 150);
    OModbusTag &tag = model.Add(kRegOutput, 0, 1);
    for (int i = 0; i < 2; ++i) {
        auto start = Clock::now();
        PollTags(model.device, model.list);
        const int64_t elapsed = MsSince(start);
        EXPECT_EQ(tag.quality, kQualityCommFailure);
        // The lower bound, 10 ms under the timeout, shows that the poll really waited and was not
        // refused at once. The second round shows that a new attempt waits again.
        EXPECT_GE(elapsed, 140);
        EXPECT_LT(elapsed, 150 + kSlackMs);
    }
}

TEST(TcpMap, AnEndpointThatIsNotListeningFailsTheTagsAtOnce)
{
    TempRegistry registry;
    ASSERT_TRUE(registry.Ok());
    uint16_t port;
    {
        // A port that was free a moment ago and is closed now.
        ModbusTcpServer gone;
        ASSERT_TRUE(gone.Start());
        port = gone.Port();
    }
    ASSERT_TRUE(MapPort(u"COM7", "tcp://127.0.0.1:" + std::to_string(port)));
    // The timeout is far above the 700 ms allowed below, so only a refused connection, not an
    // expired wait, can meet the limit.
    Model model(u"COM7", 2000);
    OModbusTag &tag = model.Add(kRegOutput, 0, 1);
    auto start = Clock::now();
    PollTags(model.device, model.list);
    EXPECT_EQ(tag.quality, kQualityCommFailure);
    EXPECT_LT(MsSince(start), kSlackMs);
}

// RTU over TCP: the connection is accepted here and answered by libmodbus's
// RTU slave on the accepted socket, for as many requests as asked.
class RtuGateway {
public:
    RtuGateway()
    {
        listener_ = ListenOnLoopback(1, port_);
        if (listener_ < 0) {
            return;
        }
        // The device name is never opened: the context is not connected, and Serve gives it the
        // accepted socket instead. The serial settings only satisfy the constructor.
        ctx_ = modbus_new_rtu("/dev/null", 9600, 'N', 8, 1);
        // Only input registers exist, 16 of them, so SetInput takes addresses 0 to 15.
        map_ = modbus_mapping_new(0, 0, 0, 16);
        if (ctx_) {
            modbus_set_slave(ctx_, 5);
            // Ends the wait for a request after two seconds, so the serving thread finishes, and
            // can be joined, even if a request never arrives.
            modbus_set_indication_timeout(ctx_, 2, 0);
        }
    }
    // The thread is joined first because it uses the context, the map and both sockets.
    // modbus_free does not close the socket it was given, so the connection is closed separately.
    ~RtuGateway()
    {
        if (thread_.joinable()) {
            thread_.join();
        }
        if (ctx_) {
            modbus_free(ctx_);
        }
        if (map_) {
            modbus_mapping_free(map_);
        }
        if (connection_ >= 0) {
            close(connection_);
        }
        if (listener_ >= 0) {
            close(listener_);
        }
    }
    bool Ok() const { return port_ != 0 && ctx_ && map_; }
    std::string Endpoint() const { return "rtu+tcp://127.0.0.1:" + std::to_string(port_); }
    // Call this before Serve: the serving thread reads the map without a lock.
    void SetInput(int address, uint16_t value) { map_->tab_input_registers[address] = value; }

    // Accepts one connection and answers `count` requests on it, then stops;
    // each request's bytes are kept.
    void Serve(int count)
    {
        thread_ = std::thread([this, count] {
            pollfd wait{listener_, POLLIN, 0};
            if (poll(&wait, 1, 2000) != 1) {
                return;
            }
            connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            modbus_set_socket(ctx_, connection_);
            for (int i = 0; i < count; ++i) {
                uint8_t request[MODBUS_RTU_MAX_ADU_LENGTH];
                int size = modbus_receive(ctx_, request);
                // Covers an error or timeout (-1) and a request for another unit (0); either one
                // ends the serving early.
                if (size <= 0) {
                    return;
                }
                requests_.emplace_back(request, request + size);
                modbus_reply(ctx_, request, size, map_);
            }
        });
    }
    // Waits for the served requests to end; the requests received.
    std::vector<std::vector<uint8_t>> Join()
    {
        // Besides waiting, the join makes it safe to read requests_, which the thread fills
        // without a lock. Call it once after Serve; the destructor then finds nothing left to
        // join.
        thread_.join();
        return requests_;
    }

private:
    int listener_ = -1;
    int connection_ = -1;
    uint16_t port_ = 0;
    modbus_t *ctx_ = nullptr;
    modbus_mapping_t *map_ = nullptr;
    std::thread thread_;
    std::vector<std::vector<uint8_t>> requests_;
};

TEST(RtuOverTcp, APollSendsRtuFramesOverTheConnection)
{
    TempRegistry registry;
    ASSERT_TRUE(registry.Ok());
    RtuGateway gateway;
    ASSERT_TRUE(gateway.Ok());
    ASSERT_TRUE(MapPort(u"COM7", gateway.Endpoint()));
    gateway.SetInput(2, 0xBEEF);
    // Two requests, one for each poll below.
    gateway.Serve(2);

    Model model(u"COM7", 1000);
    model.device.params.address = 5;
    model.port.dataBits = 7; // not ASCII: the map says RTU
    OModbusTag &tag = model.Add(kRegInput, 2, 1, VT_UI2);
    PollTags(model.device, model.list);
    EXPECT_EQ(model.port.transport.load(), platform::LineKind::RtuOverTcp);
    EXPECT_EQ(&FramingOf(model.port), &kRtuFraming);
    EXPECT_EQ(tag.quality, kQualityGood);
    EXPECT_EQ(tag.value.uiVal, 0xBEEF);
    PollTags(model.device, model.list);
    EXPECT_EQ(tag.quality, kQualityGood);

    // Unit 5, function 4, address 2, count 1, then the CRC with its low byte first. There is no
    // MBAP header.
    const std::vector<uint8_t> expected{0x05, 0x04, 0x00, 0x02, 0x00, 0x01, 0x91, 0x8E};
    std::vector<std::vector<uint8_t>> requests = gateway.Join();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], expected);
    // RTU frames carry no transaction identifier, so the second poll sends the very same bytes.
    EXPECT_EQ(requests[1], expected);
}

} // namespace
} // namespace quenlor
