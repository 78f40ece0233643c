// Analog scaling and SetValue, the one way every new tag value is stored.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "common/com_api.h"
#include "common/olestr.h"
#include "tagdb/analog_data.h"
#include "tagdb/tag.h"
#include "tagdb/tag_lock.h"

namespace quenlor {
namespace {

struct ScaleCase {
    double euLow, euHigh, rawLow, rawHigh;
    uint16_t flags;
    ScaleDirection direction;
    double x;
    double expected;
};

void PrintTo(const ScaleCase &c, std::ostream *out)
{
    *out << "EU " << c.euLow << ".." << c.euHigh << ", raw " << c.rawLow << ".." << c.rawHigh
         << ", flags " << c.flags << ", "
         << (c.direction == ScaleDirection::Read ? "read " : "write ") << c.x << " -> "
         << c.expected;
}

class Scaling : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(Scaling, FollowsTheFormulaAndLimitsToTheTargetRange)
{
    const ScaleCase &c = GetParam();
    OAnalogData data;
    data.euLow = c.euLow;
    data.euHigh = c.euHigh;
    data.rawLow = c.rawLow;
    data.rawHigh = c.rawHigh;
    data.flags = c.flags;
    EXPECT_DOUBLE_EQ(data.Scale(c.x, c.direction), c.expected);
}

constexpr ScaleDirection kRead = ScaleDirection::Read;
constexpr ScaleDirection kWrite = ScaleDirection::Write;
constexpr uint16_t kRoot = OAnalogData::kSquareRoot;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(Table, Scaling,
                         ::testing::Values(
                             // Defaults: engineering 0..10, raw 0..1000.
                             ScaleCase{0, 10, 0, 1000, 0, kRead, 500, 5.0},
                             ScaleCase{0, 10, 0, 1000, 0, kRead, 1500, 10.0},
                             ScaleCase{0, 10, 0, 1000, 0, kRead, -5, 0.0},
                             ScaleCase{0, 10, 0, 1000, 0, kWrite, 2.5, 250.0},
                             ScaleCase{0, 10, 0, 1000, 0, kWrite, 12, 1000.0},
                             ScaleCase{0, 10, 0, 1000, 0, kWrite, -1, 0.0},
                             // Square root in both directions.
                             ScaleCase{0, 10, 0, 1000, kRoot, kRead, 250, 5.0},
                             ScaleCase{0, 10, 0, 1000, kRoot, kWrite, 2.5, 500.0},
                             ScaleCase{0, 10, 0, 1000, kRoot, kRead, -1, 0.0},
                             ScaleCase{0, 10, 100, 1000, kRoot, kRead, 50, 0.0},
                             // Offsets on both sides.
                             ScaleCase{-50, 50, 4000, 20000, 0, kRead, 12000, 0.0},
                             ScaleCase{-50, 50, 4000, 20000, 0, kWrite, 25, 16000.0},
                             // Bits other than 0x80 change nothing.
                             ScaleCase{0, 10, 0, 1000, 0x7F, kRead, 500, 5.0},
                             // Equal range ends: the quotient is infinite or undefined, the
                             // limit gives an end of the target range.
                             ScaleCase{0, 10, 5, 5, 0, kRead, 5, 0.0},
                             ScaleCase{0, 10, 5, 5, 0, kRead, 6, 10.0},
                             ScaleCase{0, 10, 5, 5, 0, kRead, 4, 0.0},
                             ScaleCase{3, 3, 0, 1000, 0, kWrite, 3, 0.0},
                             ScaleCase{0, 10, 0, 1000, 0, kRead, kNaN, 0.0}));

class SetValueTest : public ::testing::Test {
protected:
    SetValueTest() { VariantInit(&v); }
    ~SetValueTest() override { VariantClear(&v); }

    void Store(ScaleDirection direction = kRead)
    {
        platform::Lock held(tagLock);
        EXPECT_TRUE(tag.SetValue(v, direction));
    }

    OModbusTag tag;
    VARIANT v;
};

TEST_F(SetValueTest, AnAnalogTagScalesEveryNumericTypeToADouble)
{
    tag.analog = 1;
    tag.dataType = VT_I2;
    struct Case {
        VARTYPE vt;
        double raw;
    };
    for (const Case &c : {Case{VT_I2, 500}, Case{VT_I4, 500}, Case{VT_R4, 500}, Case{VT_R8, 500},
                          Case{VT_UI1, 200}, Case{VT_UI2, 65535}}) {
        VariantClear(&v);
        v.vt = c.vt;
        switch (c.vt) {
        case VT_I2:
            v.iVal = static_cast<SHORT>(c.raw);
            break;
        case VT_I4:
            v.lVal = static_cast<LONG>(c.raw);
            break;
        case VT_R4:
            v.fltVal = static_cast<float>(c.raw);
            break;
        case VT_R8:
            v.dblVal = c.raw;
            break;
        case VT_UI1:
            v.bVal = static_cast<BYTE>(c.raw);
            break;
        default:
            v.uiVal = static_cast<USHORT>(c.raw);
            break;
        }
        Store();
        ASSERT_EQ(tag.value.vt, VT_R8) << c.vt;
        EXPECT_DOUBLE_EQ(tag.value.dblVal, std::min(c.raw / 100.0, 10.0)) << c.vt;
    }
    // A negative 16-bit register reads below the raw range.
    v.vt = VT_I2;
    v.iVal = -1;
    Store();
    EXPECT_DOUBLE_EQ(tag.value.dblVal, 0.0);
}

TEST_F(SetValueTest, WriteDirectionGivesTheRawValue)
{
    tag.analog = 1;
    tag.dataType = VT_I2;
    v.vt = VT_R8;
    v.dblVal = 2.5;
    Store(kWrite);
    EXPECT_EQ(tag.value.vt, VT_R8);
    EXPECT_DOUBLE_EQ(tag.value.dblVal, 250.0);
}

TEST_F(SetValueTest, ATagWithoutScalingKeepsACopyOfTheValue)
{
    tag.dataType = VT_I2;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(ToOle(u"unchanged"));
    Store();
    ASSERT_EQ(tag.value.vt, VT_BSTR);
    EXPECT_NE(tag.value.bstrVal, v.bstrVal) << "a copy, not the same string";
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(tag.value.bstrVal)), u"unchanged");
}

TEST_F(SetValueTest, AnalogBoolAndTextTagsAreStoredUnscaled)
{
    tag.analog = 1;
    tag.dataType = VT_BOOL;
    v.vt = VT_BOOL;
    v.boolVal = VARIANT_TRUE;
    Store();
    EXPECT_EQ(tag.value.vt, VT_BOOL);
    EXPECT_EQ(tag.value.boolVal, VARIANT_TRUE);

    tag.dataType = VT_BSTR;
    VariantClear(&v);
    v.vt = VT_I2;
    v.iVal = 500;
    Store();
    EXPECT_EQ(tag.value.vt, VT_I2);
    EXPECT_EQ(tag.value.iVal, 500);
}

TEST_F(SetValueTest, AnAnalogTagTakesOtherTypesByTheStandardConversion)
{
    tag.analog = 1;
    tag.dataType = VT_R4;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(ToOle(u"250"));
    Store(kWrite);
    EXPECT_EQ(tag.value.vt, VT_R8);
    EXPECT_DOUBLE_EQ(tag.value.dblVal, 1000.0);

    // A text with no number in it stays as it came, unscaled.
    VariantClear(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(ToOle(u"pump"));
    Store(kWrite);
    EXPECT_EQ(tag.value.vt, VT_BSTR);
}

TEST_F(SetValueTest, StoringTheTagsOwnValueIsSafe)
{
    tag.dataType = VT_BSTR;
    tag.value.vt = VT_BSTR;
    tag.value.bstrVal = SysAllocString(ToOle(u"self"));
    {
        platform::Lock held(tagLock);
        tag.SetValue(tag.value, kRead);
    }
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(tag.value.bstrVal)), u"self");

    tag.analog = 1;
    tag.dataType = VT_I4;
    VariantClear(&tag.value);
    tag.value.vt = VT_I4;
    tag.value.lVal = 500;
    {
        platform::Lock held(tagLock);
        tag.SetValue(tag.value, kRead);
    }
    EXPECT_DOUBLE_EQ(tag.value.dblVal, 5.0);
}

} // namespace
} // namespace quenlor
