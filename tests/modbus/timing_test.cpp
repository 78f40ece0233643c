// How long transactions take on a real line (a pseudo-terminal with a
// libmodbus slave): one read wait for a silent slave, no wait at all once a
// complete answer is in.
#include <chrono>

#include <gtest/gtest.h>

#include "modbus/poll.h"
#include "modbus/serial_port.h"
#include "tests/modbus/rig.h"

namespace quenlor {
namespace {

using testing::ModbusSlave;
using Clock = std::chrono::steady_clock;

// The timeouts are long enough that a second wait could not hide in the
// scheduling slack of a loaded machine, which the bounds allow generously.
constexpr uint32_t kTimeoutMs = 600;
constexpr double kSlackMs = 400.0;

class TimingTest : public testing::SlaveTest {
protected:
    // Milliseconds that one read of holding register 0 takes.
    double TimedRead()
    {
        OModbusTag tag;
        tag.registerType = kRegOutput;
        std::unique_ptr<ModbusFrame> frame = BuildReadRequest(model.device, tag, 1);
        platform::Lock held(tagLock);
        auto start = Clock::now();
        Transact(model.port, *frame);
        auto elapsed = Clock::now() - start;
        received = frame->IsValidResponse();
        return std::chrono::duration<double, std::milli>(elapsed).count();
    }

    bool received = false;
};

TEST_F(TimingTest, ASilentSlaveCostsOneReadWait)
{
    model.device.params.timeout = kTimeoutMs;
    ASSERT_TRUE(Open(model.port, model.device.params.timeout));
    slave.QueueFault({ModbusSlave::Fault::Silence});
    double ms = TimedRead();
    EXPECT_FALSE(received);
    EXPECT_GE(ms, kTimeoutMs);
    // The wait is the timeout plus 1 ms per byte asked for, and the first
    // read asks for the five bytes of the shortest answer; a wait per byte or
    // a second wait would take at least twice the timeout.
    EXPECT_LT(ms, kTimeoutMs + kSlackMs);
}

TEST_F(TimingTest, ACompleteAnswerEndsTheTransactionAtOnce)
{
    model.device.params.timeout = 2 * kTimeoutMs;
    ASSERT_TRUE(Open(model.port, model.device.params.timeout));
    slave.SetHolding(0, 9);
    double ms = TimedRead();
    EXPECT_TRUE(received);
    EXPECT_LT(ms, kTimeoutMs) << "no wait for a timeout after the last byte";
}

TEST_F(TimingTest, ATruncatedAnswerWaitsOnlyOnceForTheMissingBytes)
{
    model.device.params.timeout = kTimeoutMs;
    ASSERT_TRUE(Open(model.port, model.device.params.timeout));
    slave.QueueFault({ModbusSlave::Fault::Truncated, 1});
    double ms = TimedRead();
    EXPECT_FALSE(received);
    EXPECT_GE(ms, kTimeoutMs);
    EXPECT_LT(ms, kTimeoutMs + kSlackMs);
}

} // namespace
} // namespace quenlor
