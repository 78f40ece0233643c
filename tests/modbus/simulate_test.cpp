// The simulator of devices marked `simulate`, with an injected clock.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "common/com_api.h"
#include "modbus/poll.h"
#include "modbus/simulate.h"
#include "tests/fixtures/fake_clock.h"
#include "tests/modbus/rig.h"

namespace quenlor {
namespace {

constexpr uint32_t kTicksPerUnit = 6000; // t = ticks / 6000

class SimulateTest : public ::testing::Test {
protected:
    SimulateTest() : clock(0) { model.device.simulate = 1; }

    OModbusTag &Add(VARTYPE type, uint16_t simKind, uint32_t registerType = kRegInput)
    {
        OModbusTag &tag = model.Add(registerType, 0, 1, type);
        tag.simKind = simKind;
        return tag;
    }

    void Pass() { PollTags(model.device, model.list); }

    testing::FakeClock clock;
    testing::Model model;
};

TEST_F(SimulateTest, IntegerSineStartsAtFiftyAndStaysWithinZeroToHundred)
{
    OModbusTag &i2 = Add(VT_I2, kSimSine);
    OModbusTag &ui1 = Add(VT_UI1, kSimSine);
    Pass();
    EXPECT_EQ(i2.value.vt, VT_I2);
    EXPECT_EQ(i2.value.iVal, 50);
    EXPECT_EQ(ui1.value.bVal, 50);
    EXPECT_EQ(i2.quality, kQualityGood);

    // (sin(pi * t / 10) + 1) * 50, truncated; the period is 120 s.
    struct Point {
        uint32_t ticks;
        int16_t value;
    };
    for (const Point &p :
         {Point{1000, 52}, Point{15000, 85}, Point{30000, 100}, Point{45000, 85}, Point{60000, 50},
          Point{93000, 0}, Point{100000, 6}, Point{119999, 49}, Point{120000, 49}}) {
        clock.SetTicks(p.ticks);
        Pass();
        EXPECT_EQ(i2.value.iVal, p.value) << p.ticks;
    }
    for (uint32_t ticks = 0; ticks < 120000; ticks += 997) {
        clock.SetTicks(ticks);
        Pass();
        ASSERT_GE(i2.value.iVal, 0);
        ASSERT_LE(i2.value.iVal, 100);
    }
}

TEST_F(SimulateTest, IntegerRampCountsPassesModuloHundred)
{
    OModbusTag &ramp = Add(VT_I4, kSimRamp);
    for (int pass = 0; pass < 205; ++pass) {
        Pass();
        ASSERT_EQ(ramp.value.vt, VT_I4);
        ASSERT_EQ(ramp.value.lVal, pass % 100) << pass;
    }
    EXPECT_EQ(ramp.rampCounter, 205);
}

TEST_F(SimulateTest, IntegerRampStaysInRangeWhenItsCounterWraps)
{
    OModbusTag &ramp = Add(VT_I2, kSimRamp);
    ramp.rampCounter = 0x7FFFFFFF;
    Pass();
    Pass();
    EXPECT_GE(ramp.value.iVal, 0);
    EXPECT_LT(ramp.value.iVal, 100);
}

TEST_F(SimulateTest, RealSignalsFollowTheTickCount)
{
    OModbusTag &sine = Add(VT_R8, kSimSine);
    OModbusTag &ramp = Add(VT_R4, kSimRamp);
    clock.SetTicks(5 * kTicksPerUnit);
    Pass();
    EXPECT_NEAR(sine.value.dblVal, 1.0, 1e-9);
    EXPECT_EQ(ramp.value.vt, VT_R4);
    EXPECT_FLOAT_EQ(ramp.value.fltVal, 5.0f);
    clock.SetTicks(105 * kTicksPerUnit - 1); // the ramp steps every 6 s, wraps at 600 s
    Pass();
    EXPECT_FLOAT_EQ(ramp.value.fltVal, 4.0f);
    clock.SetTicks(0);
    Pass();
    EXPECT_EQ(sine.value.dblVal, 0.0);
    clock.SetTicks(15000);
    Pass();
    EXPECT_NEAR(sine.value.dblVal, 0.70710678117, 1e-11);
    // Half a period: zero but for the ten digits that pi is taken to.
    clock.SetTicks(60000);
    Pass();
    EXPECT_NEAR(sine.value.dblVal, 8.9793184e-11, 1e-17);
}

TEST_F(SimulateTest, BooleansToggleEverySixSeconds)
{
    OModbusTag &sine = Add(VT_BOOL, kSimSine);
    OModbusTag &ramp = Add(VT_BOOL, kSimRamp);
    struct Step {
        uint32_t ticks;
        VARIANT_BOOL expected;
    };
    for (const Step &s :
         {Step{0, VARIANT_FALSE}, Step{5999, VARIANT_FALSE}, Step{6000, VARIANT_TRUE},
          Step{11999, VARIANT_TRUE}, Step{12000, VARIANT_FALSE}, Step{18000, VARIANT_TRUE}}) {
        clock.SetTicks(s.ticks);
        Pass();
        EXPECT_EQ(sine.value.boolVal, s.expected) << s.ticks;
        EXPECT_EQ(ramp.value.boolVal, s.expected) << s.ticks;
    }
}

TEST_F(SimulateTest, RandomSignalsStayInTheirRanges)
{
    OModbusTag &integer = Add(VT_UI2, kSimRandom);
    OModbusTag &real = Add(VT_R8, kSimRandom);
    OModbusTag &flag = Add(VT_BOOL, kSimRandom);
    bool sawTrue = false;
    bool sawFalse = false;
    for (int pass = 0; pass < 200; ++pass) {
        Pass();
        ASSERT_LT(integer.value.uiVal, 100);
        ASSERT_GE(real.value.dblVal, 0.0);
        ASSERT_LE(real.value.dblVal, 299.0 / 3.0);
        double thirds = real.value.dblVal * 3.0;
        ASSERT_NEAR(thirds, std::round(thirds), 1e-9);
        ASSERT_TRUE(flag.value.boolVal == VARIANT_TRUE || flag.value.boolVal == VARIANT_FALSE);
        (flag.value.boolVal ? sawTrue : sawFalse) = true;
    }
    EXPECT_TRUE(sawTrue && sawFalse);
}

TEST_F(SimulateTest, TextAndUntypedTagsGetFixedValues)
{
    OModbusTag &text = Add(VT_BSTR, kSimSine);
    OModbusTag &untyped = Add(VT_EMPTY, kSimRamp);
    Pass();
    ASSERT_EQ(text.value.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(text.value.bstrVal)),
              u"Testing String Data Type!!!");
    EXPECT_EQ(untyped.value.vt, VT_R8);
    EXPECT_EQ(untyped.value.dblVal, 0.0);
}

TEST_F(SimulateTest, AnUnknownKindKeepsTheContents)
{
    OModbusTag &tag = Add(VT_I2, 7);
    tag.value.vt = VT_I2;
    tag.value.iVal = 42;
    Pass();
    EXPECT_EQ(tag.value.iVal, 42);
    EXPECT_EQ(tag.quality, kQualityGood);
}

TEST_F(SimulateTest, OutputsAndDisabledTagsKeepValueAndTimestampButTurnGood)
{
    OModbusTag &output = Add(VT_I2, kSimRamp, kRegOutput);
    OModbusTag &coil = Add(VT_BOOL, kSimSine, kCoilOutput);
    OModbusTag &disabled = Add(VT_I2, kSimRamp);
    disabled.simEnabled = 0;
    output.value.vt = VT_I2;
    output.value.iVal = 321;
    const FILETIME made = output.timestamp;
    clock.SetSystemTime(testing::FakeClock::kDefaultSystemTime + 10000000);
    Pass();
    for (OModbusTag *tag : {&output, &coil, &disabled}) {
        EXPECT_EQ(tag->quality, kQualityGood);
    }
    EXPECT_EQ(output.value.iVal, 321);
    EXPECT_EQ(output.timestamp.dwLowDateTime, made.dwLowDateTime);
    EXPECT_EQ(disabled.value.vt, VT_EMPTY);
    EXPECT_EQ(disabled.rampCounter, 0);
}

TEST_F(SimulateTest, SimulatedTagsAreStampedWithTheSystemTime)
{
    OModbusTag &tag = Add(VT_I2, kSimSine);
    const uint64_t now = testing::FakeClock::kDefaultSystemTime + 123456789;
    clock.SetSystemTime(now);
    Pass();
    EXPECT_EQ(tag.timestamp.dwLowDateTime, static_cast<DWORD>(now));
    EXPECT_EQ(tag.timestamp.dwHighDateTime, static_cast<DWORD>(now >> 32));
}

TEST_F(SimulateTest, AnalogTagsTurnTheSimulatedRawValueIntoEngineeringUnits)
{
    OModbusTag &tag = Add(VT_I2, kSimRamp);
    tag.analog = 1;
    tag.rampCounter = 50;
    Pass();
    EXPECT_EQ(tag.value.vt, VT_R8);
    EXPECT_DOUBLE_EQ(tag.value.dblVal, 0.5);
    Pass();
    EXPECT_DOUBLE_EQ(tag.value.dblVal, 0.51);
}

} // namespace
} // namespace quenlor
