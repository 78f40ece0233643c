// The device-state lines of the log and the device's counters, against a
// libmodbus slave's scripted faults and its own log of requests, and the
// rate limit of a device that keeps failing.
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modbus/device_log.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "tests/fixtures/fake_clock.h"
#include "tests/fixtures/fake_serial_line.h"
#include "tests/modbus/rig.h"

namespace quenlor {
namespace {

using testing::ModbusSlave;

// The lines written while it lives.
class LogCapture {
public:
    LogCapture()
    {
        previous_ = platform::SetLogHookForTesting(
            [this](platform::LogLevel, std::string_view line) {
                std::lock_guard<std::mutex> hold(mutex_);
                lines_.emplace_back(line);
            });
    }
    ~LogCapture() { platform::SetLogHookForTesting(previous_); }

    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return lines_;
    }

private:
    platform::LogHook previous_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

class DeviceLogTest : public testing::SlaveTest {
protected:
    void SetUp() override
    {
        SlaveTest::SetUp();
        model.device.name = u"Meter";
        model.device.params.portName = u"COM7";
        model.Add(kRegOutput, 0, 2, VT_I4);
    }
    // Demotion has lines of its own, tested with it.
    testing::ScopedDemotion never{0};
    LogCapture log;
};

struct CauseCase {
    const char *what;
    ModbusSlave::Fault fault;
    FailureCause cause;
    const char *text;
};

void PrintTo(const CauseCase &c, std::ostream *os)
{
    *os << c.what;
}

class DeviceLogCauseTest : public DeviceLogTest, public ::testing::WithParamInterface<CauseCase> {};

TEST_P(DeviceLogCauseTest, ABadDeviceIsLoggedOnceWithItsCauseAndOnceWhenGoodAgain)
{
    const CauseCase &c = GetParam();
    slave.QueueFault(c.fault);
    slave.QueueFault(c.fault);
    Poll();
    Poll();
    ASSERT_EQ(log.Lines().size(), 1u) << "one line for the change of state, none for a repeat";
    EXPECT_EQ(log.Lines()[0], std::string("device \"Meter\" on COM7 is failing: ") + c.text);
    const DeviceHealthSnapshot bad = model.device.health.Snapshot();
    EXPECT_EQ(bad.lastCause, c.cause);
    EXPECT_EQ(bad.state, DeviceState::Failing);
    EXPECT_EQ(bad.lastError, c.text);

    Poll();
    ASSERT_EQ(log.Lines().size(), 2u);
    EXPECT_EQ(log.Lines()[1].rfind("device \"Meter\" on COM7 is good again after ", 0), 0u)
        << log.Lines()[1];
    EXPECT_EQ(model.device.health.Snapshot().state, DeviceState::Good);
}

const CauseCase kCauses[] = {
    {"Silence", {ModbusSlave::Fault::Silence, 0}, FailureCause::Timeout,
     "no answer within the timeout"},
    {"BadChecksum", {ModbusSlave::Fault::BadChecksum, 0}, FailureCause::Checksum,
     "checksum error"},
    {"Exception", {ModbusSlave::Fault::Exception, 2}, FailureCause::Exception,
     "exception response 2 (illegal data address)"},
    {"OtherSlave", {ModbusSlave::Fault::OtherSlave, 0}, FailureCause::WrongAnswer,
     "answer of another slave or function"},
    {"OtherFunction", {ModbusSlave::Fault::OtherFunction, 0}, FailureCause::WrongAnswer,
     "answer of another slave or function"},
    {"WrongByteCount", {ModbusSlave::Fault::WrongByteCount, 0}, FailureCause::ShortAnswer,
     "short answer"},
    {"Truncated", {ModbusSlave::Fault::Truncated, 0}, FailureCause::ShortAnswer,
     "short answer"},
};

INSTANTIATE_TEST_SUITE_P(Table, DeviceLogCauseTest, ::testing::ValuesIn(kCauses),
                         [](const auto &info) { return std::string(info.param.what); });

TEST_F(DeviceLogTest, AHealthyPollWritesNothing)
{
    for (int i = 0; i < 5; ++i) {
        Poll();
    }
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(model.device.health.Snapshot().state, DeviceState::Good);
}

// The counters follow the slave's own record of what it received and how
// it was told to answer.
TEST_F(DeviceLogTest, TheCountersFollowTheSlavesRequestLog)
{
    using F = ModbusSlave::Fault;
    const F script[] = {{},           {F::Silence, 0},  {},
                        {F::Exception, 3}, {F::BadChecksum, 0}, {F::Silence, 0},
                        {F::OtherSlave, 0}, {},          {F::Exception, 4},
                        {F::Truncated, 0},  {}};
    uint32_t failures = 0, timeouts = 0, checksums = 0, exceptions = 0;
    for (const F &f : script) {
        slave.QueueFault(f);
        failures += f.kind != F::None;
        timeouts += f.kind == F::Silence;
        checksums += f.kind == F::BadChecksum;
        exceptions += f.kind == F::Exception;
    }
    for (size_t i = 0; i < std::size(script); ++i) {
        Poll();
    }
    const DeviceHealthSnapshot h = model.device.health.Snapshot();
    EXPECT_EQ(h.requests, slave.Requests().size());
    EXPECT_EQ(h.requests, std::size(script));
    EXPECT_EQ(h.failures, failures);
    EXPECT_EQ(h.timeouts, timeouts);
    EXPECT_EQ(h.checksumErrors, checksums);
    EXPECT_EQ(h.exceptions, exceptions);
    EXPECT_EQ(h.lastException, 4);
    EXPECT_EQ(h.consecutiveFailures, 0u);
}

TEST_F(DeviceLogTest, APortThatCannotBeOpenedIsLoggedOnceWithItsPathAndTheSystemsText)
{
    const std::string missing = pty.SlavePath() + "-missing";
    ASSERT_TRUE(testing::MapPort(u"COM7", missing));
    Poll();
    Poll();
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "port COM7 cannot be opened: " + missing + ": No such file or directory");
    EXPECT_EQ(lines[1], "device \"Meter\" on COM7 is failing: port unavailable");
    EXPECT_EQ(model.device.health.Snapshot().failures, 2u);
    EXPECT_TRUE(slave.Requests().empty());
}

// A device that keeps failing: one line when it goes bad, then one summary
// a minute, however many exchanges fail.
TEST(DeviceLogFlood, AFloodOfFailuresStaysWithinOneLineAMinute)
{
    testing::FakeClock clock;
    platform::Clock::SetForTesting(&clock);
    testing::FakeSerialLine line; // answers nothing, at once
    testing::Model model(u"COM1", 50);
    model.device.name = u"Pump";
    model.device.params.portName = u"COM1";
    model.Add(kRegOutput, 0, 1, VT_I2);
    testing::ScopedDemotion never(0);
    LogCapture log;
    for (int second = 0; second < 300; ++second) {
        PollTags(model.device, model.list);
        clock.Advance(1000);
    }
    platform::Clock::SetForTesting(nullptr);
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "device \"Pump\" on COM1 is failing: no answer within the timeout");
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], "device \"Pump\" on COM1 is still failing: 60 failed exchanges in "
                            "the last 60.0 s, the last: no answer within the timeout");
    }
    EXPECT_EQ(model.device.health.Snapshot().failures, 300u);
}

} // namespace
} // namespace quenlor
