// VariantChangeType and VariantCopy for the wide integer types that Modbus
// tags of two and four registers hold (VT_UI4, VT_I8, VT_UI8), by the
// published Windows conversion rules: exact values, round half to even
// from reals, DISP_E_OVERFLOW outside the range, decimal text both ways.
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "common/com_api.h"
#include "common/olestr.h"

namespace {

using quenlor::FromOle;
using quenlor::ToOle;

VARIANT Of(VARTYPE vt, uint64_t bits)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    v.ullVal = 0;
    switch (vt) {
    case VT_BOOL:
        v.boolVal = bits ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    case VT_I2:
    case VT_UI2:
        v.uiVal = static_cast<USHORT>(bits);
        break;
    case VT_I4:
    case VT_UI4:
        v.ulVal = static_cast<ULONG>(bits);
        break;
    default:
        v.ullVal = bits;
        break;
    }
    return v;
}

VARIANT Real(double x)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = x;
    return v;
}

VARIANT Text(const char16_t *text)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(ToOle(text));
    return v;
}

// The value of an integer VARIANT as 64 bits, sign-extended for the signed types.
uint64_t Bits(const VARIANT &v)
{
    switch (v.vt) {
    case VT_I2:
        return static_cast<uint64_t>(static_cast<int64_t>(v.iVal));
    case VT_UI2:
        return v.uiVal;
    case VT_I4:
        return static_cast<uint64_t>(static_cast<int64_t>(v.lVal));
    case VT_UI4:
        return v.ulVal;
    case VT_BOOL:
        return v.boolVal ? 1 : 0;
    default:
        return v.ullVal;
    }
}

constexpr uint64_t kMinusOne = ~uint64_t{0};
constexpr uint64_t kI8Min = uint64_t{1} << 63;

struct IntegerCase {
    const char *what;
    VARIANT from;
    VARTYPE to;
    HRESULT hr;
    uint64_t bits; // the result's value when hr succeeds
};

TEST(WideIntegers, ConvertToAndFromEveryOtherTypeExactlyOrOverflow)
{
    const IntegerCase cases[] = {
        // One width, the other sign: the bits are kept, as Windows does.
        {"I8 -1 to UI8", Of(VT_I8, kMinusOne), VT_UI8, S_OK, kMinusOne},
        {"I8 max to UI8", Of(VT_I8, INT64_MAX), VT_UI8, S_OK, INT64_MAX},
        {"UI8 2^63 to I8", Of(VT_UI8, kI8Min), VT_I8, S_OK, kI8Min},
        {"UI8 2^63-1 to I8", Of(VT_UI8, INT64_MAX), VT_I8, S_OK, INT64_MAX},
        {"UI4 2^31 to I4", Of(VT_UI4, 0x80000000), VT_I4, S_OK,
         static_cast<uint64_t>(int64_t{INT32_MIN})},
        {"I4 -1 to UI4", Of(VT_I4, 0xFFFFFFFF), VT_UI4, S_OK, 0xFFFFFFFF},
        {"UI4 max to I8", Of(VT_UI4, 0xFFFFFFFF), VT_I8, S_OK, 0xFFFFFFFF},
        {"I8 2^32 to UI4", Of(VT_I8, 0x100000000), VT_UI4, DISP_E_OVERFLOW, 0},
        {"I8 40000 to I2", Of(VT_I8, 40000), VT_I2, DISP_E_OVERFLOW, 0},
        {"I8 -32768 to I2", Of(VT_I8, static_cast<uint64_t>(int64_t{-32768})), VT_I2, S_OK,
         static_cast<uint64_t>(int64_t{-32768})},
        {"UI8 65535 to UI2", Of(VT_UI8, 65535), VT_UI2, S_OK, 65535},
        {"I2 -5 to I8", Of(VT_I2, static_cast<uint64_t>(int64_t{-5})), VT_I8, S_OK,
         static_cast<uint64_t>(int64_t{-5})},
        {"I2 -5 to UI8", Of(VT_I2, static_cast<uint64_t>(int64_t{-5})), VT_UI8, DISP_E_OVERFLOW, 0},
        {"BOOL true to I8", Of(VT_BOOL, 1), VT_I8, S_OK, kMinusOne},
        {"BOOL true to UI4", Of(VT_BOOL, 1), VT_UI4, S_OK, 0xFFFFFFFF},
        {"I8 0 to BOOL", Of(VT_I8, 0), VT_BOOL, S_OK, 0},
        {"UI8 2^63 to BOOL", Of(VT_UI8, kI8Min), VT_BOOL, S_OK, 1},
        {"R8 2.5 to I8", Real(2.5), VT_I8, S_OK, 2},
        {"R8 3.5 to UI8", Real(3.5), VT_UI8, S_OK, 4},
        {"R8 -2.5 to I8", Real(-2.5), VT_I8, S_OK, static_cast<uint64_t>(int64_t{-2})},
        {"R8 4294967295.4 to UI4", Real(4294967295.4), VT_UI4, S_OK, 0xFFFFFFFF},
        {"R8 4294967296 to UI4", Real(4294967296.0), VT_UI4, DISP_E_OVERFLOW, 0},
        {"R8 1e19 to I8", Real(1e19), VT_I8, DISP_E_OVERFLOW, 0},
        {"R8 1e19 to UI8", Real(1e19), VT_UI8, S_OK, 10000000000000000000ull},
        {"R8 -1 to UI8", Real(-1), VT_UI8, DISP_E_OVERFLOW, 0},
        {"BSTR I8 max", Text(u"9223372036854775807"), VT_I8, S_OK, INT64_MAX},
        {"BSTR I8 min", Text(u"-9223372036854775808"), VT_I8, S_OK, kI8Min},
        {"BSTR I8 max + 1", Text(u"9223372036854775808"), VT_I8, DISP_E_OVERFLOW, 0},
        {"BSTR UI8 max", Text(u"18446744073709551615"), VT_UI8, S_OK, UINT64_MAX},
        {"BSTR UI4 max", Text(u"4294967295"), VT_UI4, S_OK, 0xFFFFFFFF},
        {"BSTR -1 to UI4", Text(u"-1"), VT_UI4, DISP_E_OVERFLOW, 0},
        {"BSTR abc to I8", Text(u"abc"), VT_I8, DISP_E_TYPEMISMATCH, 0},
    };
    for (const IntegerCase &c : cases) {
        SCOPED_TRACE(c.what);
        VARIANT from = c.from;
        VARIANT out;
        VariantInit(&out);
        EXPECT_EQ(VariantChangeType(&out, &from, 0, c.to), c.hr);
        if (SUCCEEDED(c.hr)) {
            EXPECT_EQ(out.vt, c.to);
            EXPECT_EQ(Bits(out), c.bits);
        } else {
            EXPECT_EQ(out.vt, VT_EMPTY);
        }
        VariantClear(&out);
        VariantClear(&from);
    }
}

TEST(WideIntegers, GiveDecimalTextAndRealsAndCopy)
{
    struct TextCase {
        VARIANT from;
        const char16_t *text;
    };
    const TextCase texts[] = {
        {Of(VT_I8, kI8Min), u"-9223372036854775808"},
        {Of(VT_I8, INT64_MAX), u"9223372036854775807"},
        {Of(VT_UI8, UINT64_MAX), u"18446744073709551615"},
        {Of(VT_UI4, 0xFFFFFFFF), u"4294967295"},
        {Of(VT_I8, 0), u"0"},
    };
    for (const TextCase &c : texts) {
        VARIANT from = c.from;
        VARIANT out;
        VariantInit(&out);
        ASSERT_EQ(VariantChangeType(&out, &from, 0, VT_BSTR), S_OK);
        EXPECT_EQ(std::u16string(FromOle(out.bstrVal), SysStringLen(out.bstrVal)), c.text);
        VariantClear(&out);
    }

    VARIANT big = Of(VT_UI8, UINT64_MAX);
    VARIANT real;
    VariantInit(&real);
    ASSERT_EQ(VariantChangeType(&real, &big, 0, VT_R8), S_OK);
    EXPECT_EQ(real.dblVal, 18446744073709551615.0);
    VARIANT odd = Of(VT_I8, 16777217);
    ASSERT_EQ(VariantChangeType(&real, &odd, 0, VT_R4), S_OK);
    EXPECT_EQ(real.vt, VT_R4);
    EXPECT_EQ(real.fltVal, 16777216.0f);

    VARIANT copy;
    VariantInit(&copy);
    VARIANT source = Of(VT_I8, 0x0102030405060708);
    ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
    EXPECT_EQ(copy.vt, VT_I8);
    EXPECT_EQ(copy.llVal, 0x0102030405060708);
}

} // namespace
