// Opening a port and running transactions on it, against the scripted line.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modbus/ascii_frame.h"
#include "modbus/rtu_frame.h"
#include "modbus/serial_port.h"
#include "tests/fixtures/fake_clock.h"
#include "tests/fixtures/fake_serial_line.h"
#include "tests/fixtures/modbus_checksum.h"

namespace quenlor {
namespace {

using testing::FakeSerialLine;
using Bytes = std::vector<uint8_t>;
using testing::WithCrc;

void BuildRead(ModbusFrame &frame)
{
    for (uint8_t b : {0x01, 0x03, 0x00, 0x00, 0x00, 0x01}) {
        frame.AppendByte(b);
    }
    frame.Finish();
}

TEST(PortOpen, AppendsTheColonOnceAndOpensUnderThatName)
{
    FakeSerialLine line;
    OPort port;
    port.name = u"COM1";
    EXPECT_TRUE(Open(port, 1000));
    EXPECT_EQ(port.name, u"COM1:");
    EXPECT_TRUE(Open(port, 1000));

    OPort named;
    named.name = u"COM3:";
    EXPECT_TRUE(Open(named, 1000));
    EXPECT_EQ(named.name, u"COM3:");
    EXPECT_EQ(line.OpenedNames(), (std::vector<std::u16string>{u"COM1:", u"COM3:"}));
}

TEST(PortOpen, AppliesTheLineSettingsAndLeavesStopBitsAlone)
{
    FakeSerialLine line;
    platform::LineSettings initial;
    initial.binary = false;
    initial.nullStrip = true;
    initial.stopBits = platform::StopBits::Two;
    line.SetInitialSettings(initial);

    OPort port;
    port.name = u"COM2";
    port.baudRate = 19200;
    port.dataBits = 7;
    port.parity = 2;
    port.flowControl = 0;
    ASSERT_TRUE(Open(port, 250));
    platform::LineSettings s = line.Settings();
    EXPECT_EQ(s.baudRate, 19200u);
    EXPECT_TRUE(s.binary);
    EXPECT_TRUE(s.parityCheck);
    EXPECT_FALSE(s.nullStrip);
    EXPECT_TRUE(s.ctsOutFlow);
    EXPECT_EQ(s.rtsControl, platform::RtsControl::Handshake);
    EXPECT_EQ(s.byteSize, 7);
    EXPECT_EQ(s.parity, platform::Parity::Even);
    EXPECT_EQ(s.stopBits, platform::StopBits::Two);

    FakeSerialLine other;
    OPort plain;
    plain.name = u"COM4";
    plain.flowControl = 1;
    ASSERT_TRUE(Open(plain, 250));
    s = other.Settings();
    EXPECT_FALSE(s.parityCheck);
    EXPECT_FALSE(s.ctsOutFlow);
    EXPECT_EQ(s.rtsControl, platform::RtsControl::Disable);
    EXPECT_EQ(s.parity, platform::Parity::None);
    EXPECT_EQ(s.byteSize, 8);
}

TEST(PortOpen, IntervalTimeoutFollowsTheBaudRate)
{
    struct Case {
        uint32_t baud;
        uint32_t interval;
    };
    for (const Case &c : {Case{9600, 3}, Case{19200, 1}, Case{38400, 0}, Case{115200, 0},
                          Case{1200, 29}, Case{0, 0}}) {
        FakeSerialLine line;
        OPort port;
        port.name = u"COM1";
        port.baudRate = c.baud;
        ASSERT_TRUE(Open(port, 700)) << c.baud;
        platform::LineTimeouts t = line.Timeouts();
        EXPECT_EQ(t.readIntervalTimeout, c.interval) << c.baud;
        EXPECT_EQ(t.readTotalTimeoutMultiplier, 1u);
        EXPECT_EQ(t.readTotalTimeoutConstant, 700u);
        EXPECT_EQ(t.writeTotalTimeoutMultiplier, 1u);
        EXPECT_EQ(t.writeTotalTimeoutConstant, 700u);
    }
}

TEST(PortOpen, TheFirstSuccessfulOpenFixesTheTimeout)
{
    FakeSerialLine line;
    OPort port;
    port.name = u"COM1";
    ASSERT_TRUE(Open(port, 500));
    ASSERT_TRUE(Open(port, 2000));
    EXPECT_EQ(line.Timeouts().readTotalTimeoutConstant, 500u);
    EXPECT_EQ(line.TimeoutsWrites(), 1);
    EXPECT_EQ(line.SettingsWrites(), 1);
}

TEST(PortOpen, AnAbsentPortFailsUntilItAppears)
{
    FakeSerialLine line;
    line.SetFailures({.open = true});
    OPort port;
    port.name = u"COM9";
    EXPECT_FALSE(Open(port, 100));
    EXPECT_FALSE(Open(port, 100));
    line.SetFailures({});
    EXPECT_TRUE(Open(port, 100));
    EXPECT_EQ(line.OpenedNames().size(), 3u);
    EXPECT_EQ(port.name, u"COM9:") << "the colon is added once";
}

TEST(PortOpen, AFailedSetupStepIsRetriedAtTheNextOpen)
{
    const FakeSerialLine::Failures steps[] = {
        {.getSettings = true}, {.setSettings = true}, {.getTimeouts = true}, {.setTimeouts = true}};
    for (const FakeSerialLine::Failures &failure : steps) {
        FakeSerialLine line;
        line.SetFailures(failure);
        OPort port;
        port.name = u"COM1";
        EXPECT_FALSE(Open(port, 100));
        EXPECT_FALSE(Open(port, 100));
        line.SetFailures({});
        EXPECT_TRUE(Open(port, 100));
        EXPECT_EQ(line.OpenedNames().size(), 1u) << "the line itself stays open";
        EXPECT_EQ(line.Timeouts().readTotalTimeoutConstant, 100u);
    }
}

TEST(PortOpen, TimeoutsAreAppliedEvenWhenTheLineSettingsAreRefused)
{
    // A pseudo-terminal refuses 7 data bits; without its timeouts the line
    // would then block for ever on a silent slave.
    for (const FakeSerialLine::Failures &failure :
         {FakeSerialLine::Failures{.getSettings = true},
          FakeSerialLine::Failures{.setSettings = true},
          FakeSerialLine::Failures{.getTimeouts = true}}) {
        FakeSerialLine line;
        line.SetFailures(failure);
        OPort port;
        port.name = u"COM1";
        EXPECT_FALSE(Open(port, 40));
        EXPECT_EQ(line.TimeoutsWrites(), 1);
        EXPECT_EQ(line.Timeouts().readTotalTimeoutConstant, 40u);
    }
}

TEST(PortTransact, SendsTheRequestAndCompletesOnTheLastByte)
{
    FakeSerialLine line;
    testing::FakeClock clock(5000, 133485408000000000ULL);
    OPort port;
    port.name = u"COM1";
    ASSERT_TRUE(Open(port, 100));
    const Bytes answer = WithCrc({0x01, 0x03, 0x02, 0x12, 0x34});
    Bytes queued = answer;
    queued.push_back(0xEE); // a byte beyond the frame must stay unread
    line.QueueResponse(queued);

    ModbusRtuFrame frame;
    BuildRead(frame);
    Transact(port, frame);
    EXPECT_EQ(line.Requests(),
              (std::vector<Bytes>{{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}}));
    EXPECT_TRUE(frame.received);
    EXPECT_TRUE(frame.IsValidResponse());
    EXPECT_EQ(Bytes(frame.buffer, frame.buffer + frame.length), answer);
    EXPECT_EQ(frame.GetRegister(0), 0x1234);
    EXPECT_EQ(frame.timestamp.dwLowDateTime, static_cast<DWORD>(133485408000000000ULL));
    EXPECT_EQ(frame.timestamp.dwHighDateTime, static_cast<DWORD>(133485408000000000ULL >> 32));
    EXPECT_EQ(line.Pending(), 1u);
    // The shortest whole answer first, then what its header says is missing.
    EXPECT_EQ(line.ReadSizes(), (std::vector<size_t>{5, 2}));
}

TEST(PortTransact, DiscardsWhatWasWaitingBeforeTheRequest)
{
    FakeSerialLine line;
    OPort port;
    port.name = u"COM1";
    ASSERT_TRUE(Open(port, 100));
    line.Inject({0x01, 0x03, 0x02, 0xAA}); // the tail of an earlier late answer
    line.QueueResponse(WithCrc({0x01, 0x03, 0x02, 0x12, 0x34}));
    ModbusRtuFrame frame;
    BuildRead(frame);
    Transact(port, frame);
    EXPECT_EQ(line.Purges(), 1);
    EXPECT_TRUE(frame.IsValidResponse());
    EXPECT_EQ(frame.GetRegister(0), 0x1234);
}

TEST(PortTransact, FailuresEndTheTransactionNotReceived)
{
    struct Case {
        FakeSerialLine::Failures failures;
        Bytes answer;
        const char *why;
    };
    const Case cases[] = {
        {{.write = true}, WithCrc({0x01, 0x03, 0x02, 0x12, 0x34}), "write fails"},
        {{.shortWrite = true}, WithCrc({0x01, 0x03, 0x02, 0x12, 0x34}), "short write"},
        {{.read = true}, WithCrc({0x01, 0x03, 0x02, 0x12, 0x34}), "read fails"},
        {{}, {}, "silence"},
        {{}, {0x01, 0x03, 0x02, 0x12}, "truncated"},
    };
    for (const Case &c : cases) {
        FakeSerialLine line;
        OPort port;
        port.name = u"COM1";
        ASSERT_TRUE(Open(port, 100));
        line.SetFailures(c.failures);
        line.QueueResponse(c.answer);
        ModbusRtuFrame frame;
        BuildRead(frame);
        Transact(port, frame);
        EXPECT_FALSE(frame.received) << c.why;
        EXPECT_FALSE(frame.IsValidResponse()) << c.why;
    }
}

TEST(PortTransact, KeepsTheBytesOfAnIncompleteAnswer)
{
    FakeSerialLine line;
    OPort port;
    port.name = u"COM1";
    ASSERT_TRUE(Open(port, 100));
    line.QueueResponse({0x01, 0x03, 0x04, 0x12});
    ModbusRtuFrame frame;
    BuildRead(frame);
    Transact(port, frame);
    EXPECT_FALSE(frame.received);
    EXPECT_EQ(Bytes(frame.buffer, frame.buffer + frame.length), (Bytes{0x01, 0x03, 0x04, 0x12}));
}

TEST(PortTransact, StopsAtTheEndOfTheBufferWithoutOverrunningIt)
{
    FakeSerialLine line;
    OPort port;
    port.name = u"COM1";
    ASSERT_TRUE(Open(port, 100));
    // Diagnostics (function 8) never complete; the line keeps talking.
    Bytes endless{0x01, 0x08};
    endless.resize(800, 0x42);
    line.QueueResponse(endless);
    ModbusRtuFrame frame;
    BuildRead(frame);
    Transact(port, frame);
    EXPECT_FALSE(frame.received);
    EXPECT_EQ(frame.length, ModbusFrame::kBufferSize);
    EXPECT_EQ(line.Pending(), 300u);
}

TEST(PortTransact, WithoutAnOpenLineNothingIsSent)
{
    FakeSerialLine line;
    line.SetFailures({.open = true});
    OPort port;
    port.name = u"COM1";
    EXPECT_FALSE(Open(port, 100));
    ModbusRtuFrame frame;
    BuildRead(frame);
    Transact(port, frame);
    EXPECT_FALSE(frame.received);
    EXPECT_EQ(frame.length, 0);
    EXPECT_TRUE(line.Requests().empty());
}

TEST(PortTransact, AsciiAnswerIsReadToItsLineFeed)
{
    FakeSerialLine line;
    OPort port;
    port.name = u"COM1";
    port.dataBits = 7;
    ASSERT_TRUE(Open(port, 100));
    const std::string answer = ":0103021234B4\r\n";
    line.QueueResponse(Bytes(answer.begin(), answer.end()));
    ModbusAsciiFrame frame;
    BuildRead(frame);
    Transact(port, frame);
    const std::string request = ":010300000001fb\r\n";
    EXPECT_EQ(line.Requests(), (std::vector<Bytes>{Bytes(request.begin(), request.end())}));
    EXPECT_TRUE(frame.IsValidResponse());
    EXPECT_EQ(frame.GetRegister(0), 0x1234);
    EXPECT_EQ(line.Pending(), 0u);
}

} // namespace
} // namespace quenlor
