// Demotion of a device that does not answer: exactly one probe per period
// in the slave's own request log, the tags' last values kept with quality
// 0x18, writes refused at once, recovery at the first good answer, and the
// polls of a healthy device on another port untouched.
#include <vector>

#include <gtest/gtest.h>

#include "common/com_api.h"
#include "modbus/write.h"
#include "platform/clock.h"
#include "tests/fixtures/fake_clock.h"
#include "tests/modbus/rig.h"

namespace quenlor {
namespace {

using testing::ModbusSlave;

struct Lane {
    testing::PtyPair pty;
    ModbusSlave slave{pty.MasterFd()};
    testing::Model model;

    Lane(const std::u16string &name, uint32_t timeoutMs) : model(name, timeoutMs) {}
    bool Start(const std::u16string &name)
    {
        return pty.Ok() && testing::MapPort(name, pty.SlavePath()) && slave.Start();
    }
};

class DemotionTest : public ::testing::Test {
protected:
    static constexpr uint32_t kPeriodMs = 1000;
    static constexpr uint32_t kStepMs = 100;

    void SetUp() override
    {
        platform::Clock::SetForTesting(&clock);
        ASSERT_TRUE(registry.Ok());
        ASSERT_TRUE(healthy.Start(u"COM7"));
        ASSERT_TRUE(dead.Start(u"COM8"));
        healthyTag = &healthy.model.Add(kRegOutput, 0, 1, VT_I2);
        deadTag = &dead.model.Add(kRegOutput, 0, 1, VT_I2);
        healthy.slave.SetHolding(0, 5);
        dead.slave.SetHolding(0, 6);
    }
    void TearDown() override { platform::Clock::SetForTesting(nullptr); }

    // One poll of each device, then the clock moves on a step.
    void Step()
    {
        PollTags(healthy.model.device, healthy.model.list);
        PollTags(dead.model.device, dead.model.list);
        clock.Advance(kStepMs);
    }

    testing::FakeClock clock;
    testing::ScopedDemotion demotion{3, kPeriodMs};
    testing::TempRegistry registry;
    Lane healthy{u"COM7", 20};
    Lane dead{u"COM8", 20};
    OModbusTag *healthyTag = nullptr;
    OModbusTag *deadTag = nullptr;
};

TEST_F(DemotionTest, ADeadDeviceGetsOneProbePerPeriodAndRecoversAtTheFirstGoodAnswer)
{
    Step(); // both answer: the dead device's tag has a value and a time
    FILETIME lastGood{};
    {
        platform::Lock held(tagLock);
        ASSERT_EQ(deadTag->quality, kQualityGood);
        lastGood = deadTag->timestamp;
    }
    constexpr int kSilent = 7; // three failures, then four probes that fail
    for (int i = 0; i < kSilent; ++i) {
        dead.slave.QueueFault({ModbusSlave::Fault::Silence, 0});
    }
    // Steps 0-2 fail and demote; the period ends every ten steps after.
    const std::vector<int> asked = {0, 1, 2, 12, 22, 32, 42};
    std::vector<int> seen;
    for (int step = 0; step < 50; ++step) {
        const size_t before = dead.slave.Requests().size();
        Step();
        if (dead.slave.Requests().size() != before) {
            seen.push_back(step);
        }
        ASSERT_LE(dead.slave.Requests().size() - before, 1u) << "step " << step;
        if (step >= 2) {
            EXPECT_EQ(dead.model.device.health.Snapshot().state, DeviceState::Demoted)
                << "step " << step;
        }
    }
    EXPECT_EQ(seen, asked);
    {
        platform::Lock held(tagLock);
        EXPECT_EQ(deadTag->quality, kQualityCommFailure);
        EXPECT_EQ(deadTag->value.iVal, 6) << "the last value is kept";
        EXPECT_EQ(deadTag->timestamp.dwLowDateTime, lastGood.dwLowDateTime);
        EXPECT_EQ(deadTag->timestamp.dwHighDateTime, lastGood.dwHighDateTime);
    }

    // A write fails at once, with nothing sent.
    const size_t before = dead.slave.Requests().size();
    {
        platform::Lock held(tagLock);
        VariantClear(&deadTag->value);
        deadTag->value.vt = VT_I2;
        deadTag->value.iVal = 9;
    }
    EXPECT_FALSE(WriteTag(dead.model.device, *deadTag));
    EXPECT_EQ(dead.slave.Requests().size(), before);
    {
        platform::Lock held(tagLock);
        EXPECT_EQ(deadTag->quality, kQualityBad);
    }

    // The slave answers again: the next probe (step 52) restores the
    // device, and every poll after it asks again.
    dead.slave.SetHolding(0, 8);
    for (int step = 50; step < 56; ++step) {
        Step();
    }
    EXPECT_EQ(dead.slave.Requests().size(), before + 4) << "steps 52 to 55";
    EXPECT_EQ(dead.model.device.health.Snapshot().state, DeviceState::Good);
    platform::Lock held(tagLock);
    EXPECT_EQ(deadTag->quality, kQualityGood);
    EXPECT_EQ(deadTag->value.iVal, 8);

    // The healthy device was asked at every step and always answered.
    EXPECT_EQ(healthy.slave.Requests().size(), 57u);
    EXPECT_EQ(healthy.model.device.health.Snapshot().failures, 0u);
    EXPECT_EQ(healthyTag->quality, kQualityGood);
}

TEST_F(DemotionTest, ZeroTurnsDemotionOff)
{
    testing::ScopedDemotion off(0);
    for (int i = 0; i < 6; ++i) {
        dead.slave.QueueFault({ModbusSlave::Fault::Silence, 0});
    }
    for (int step = 0; step < 6; ++step) {
        Step();
    }
    EXPECT_EQ(dead.slave.Requests().size(), 6u);
    EXPECT_EQ(dead.model.device.health.Snapshot().state, DeviceState::Failing);
}

// A device whose exchanges fail now and then, never three times in a row,
// is never set aside.
TEST_F(DemotionTest, FailuresThatAreNotConsecutiveDoNotDemote)
{
    for (int i = 0; i < 4; ++i) {
        dead.slave.QueueFault({ModbusSlave::Fault::Silence, 0});
        dead.slave.QueueFault({ModbusSlave::Fault::Silence, 0});
        dead.slave.QueueFault({});
    }
    for (int step = 0; step < 12; ++step) {
        Step();
    }
    EXPECT_EQ(dead.slave.Requests().size(), 12u);
    EXPECT_EQ(dead.model.device.health.Snapshot().state, DeviceState::Good);
}

} // namespace
} // namespace quenlor
