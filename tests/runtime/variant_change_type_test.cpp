// VariantChangeType against the published Windows conversion rules.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/com_api.h"

namespace {

// An owned VARIANT that copies deeply, for tables of cases.
class Var {
public:
    Var() { VariantInit(&v_); }
    Var(const Var &other)
    {
        VariantInit(&v_);
        EXPECT_EQ(VariantCopy(&v_, &other.v_), S_OK);
    }
    Var &operator=(const Var &) = delete;
    ~Var() { VariantClear(&v_); }

    VARIANT *get() { return &v_; }
    const VARIANT &operator*() const { return v_; }

    static Var Of(VARTYPE vt)
    {
        Var v;
        v.v_.vt = vt;
        return v;
    }
    static Var I2(SHORT x)
    {
        return Set(VT_I2, [&](VARIANT &v) { v.iVal = x; });
    }
    static Var I4(LONG x)
    {
        return Set(VT_I4, [&](VARIANT &v) { v.lVal = x; });
    }
    static Var UI1(BYTE x)
    {
        return Set(VT_UI1, [&](VARIANT &v) { v.bVal = x; });
    }
    static Var UI2(USHORT x)
    {
        return Set(VT_UI2, [&](VARIANT &v) { v.uiVal = x; });
    }
    static Var R4(float x)
    {
        return Set(VT_R4, [&](VARIANT &v) { v.fltVal = x; });
    }
    static Var R8(double x)
    {
        return Set(VT_R8, [&](VARIANT &v) { v.dblVal = x; });
    }
    static Var Date(double x)
    {
        return Set(VT_DATE, [&](VARIANT &v) { v.date = x; });
    }
    static Var Bool(bool x)
    {
        return Set(VT_BOOL, [&](VARIANT &v) { v.boolVal = x ? VARIANT_TRUE : VARIANT_FALSE; });
    }
    static Var Str(const char16_t *text)
    {
        return Set(VT_BSTR, [&](VARIANT &v) { v.bstrVal = SysAllocString(text); });
    }

private:
    template <typename F> static Var Set(VARTYPE vt, F fill)
    {
        Var v;
        v.v_.vt = vt;
        fill(v.v_);
        return v;
    }
    VARIANT v_;
};

std::u16string Text(const VARIANT &v)
{
    return std::u16string(v.bstrVal, SysStringLen(v.bstrVal));
}

// Equal type and value; doubles compare exactly.
::testing::AssertionResult SameValue(const VARIANT &actual, const VARIANT &expected)
{
    if (actual.vt != expected.vt) {
        return ::testing::AssertionFailure() << "vt " << actual.vt << ", expected " << expected.vt;
    }
    bool same = false;
    switch (expected.vt) {
    case VT_EMPTY:
    case VT_NULL:
        same = true;
        break;
    case VT_I2:
        same = actual.iVal == expected.iVal;
        break;
    case VT_I4:
        same = actual.lVal == expected.lVal;
        break;
    case VT_UI1:
        same = actual.bVal == expected.bVal;
        break;
    case VT_UI2:
        same = actual.uiVal == expected.uiVal;
        break;
    case VT_R4: // a zero's sign counts
        same = actual.fltVal == expected.fltVal &&
               std::signbit(actual.fltVal) == std::signbit(expected.fltVal);
        break;
    case VT_R8:
        same = actual.dblVal == expected.dblVal &&
               std::signbit(actual.dblVal) == std::signbit(expected.dblVal);
        break;
    case VT_DATE:
        same = actual.date == expected.date;
        break;
    case VT_BOOL:
        same = actual.boolVal == expected.boolVal;
        break;
    case VT_BSTR:
        same = Text(actual) == Text(expected);
        break;
    default:
        return ::testing::AssertionFailure() << "no comparison for vt " << expected.vt;
    }
    if (same) {
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    if (expected.vt == VT_BSTR) {
        VARIANT a = actual;
        failure << "text differs (length " << SysStringLen(a.bstrVal) << ")";
    } else {
        Var a, e;
        VariantChangeType(a.get(), &actual, 0, VT_R8);
        VariantChangeType(e.get(), &expected, 0, VT_R8);
        failure << "value " << (*a).dblVal << ", expected " << (*e).dblVal;
    }
    return failure;
}

struct Case {
    const char *what;
    Var from;
    VARTYPE to;
    HRESULT hr;
    Var expected; // ignored when hr fails
};

void RunCases(const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Var out;
        EXPECT_EQ(VariantChangeType(out.get(), &*c.from, 0, c.to), c.hr);
        if (SUCCEEDED(c.hr)) {
            EXPECT_TRUE(SameValue(*out, *c.expected));
        } else {
            EXPECT_EQ((*out).vt, VT_EMPTY);
        }
    }
}

constexpr HRESULT kMismatch = DISP_E_TYPEMISMATCH;
constexpr HRESULT kOverflow = DISP_E_OVERFLOW;

TEST(VariantChangeType, FollowsTheStandardConversionTable)
{
    RunCases({
        {"EMPTY to I2", Var(), VT_I2, S_OK, Var::I2(0)},
        {"EMPTY to R8", Var(), VT_R8, S_OK, Var::R8(0.0)},
        {"EMPTY to BOOL", Var(), VT_BOOL, S_OK, Var::Bool(false)},
        {"EMPTY to BSTR", Var(), VT_BSTR, S_OK, Var::Str(u"")},
        {"NULL to I2", Var::Of(VT_NULL), VT_I2, kMismatch, {}},
        {"NULL to R8", Var::Of(VT_NULL), VT_R8, kMismatch, {}},
        {"NULL to BOOL", Var::Of(VT_NULL), VT_BOOL, kMismatch, {}},
        {"NULL to BSTR", Var::Of(VT_NULL), VT_BSTR, kMismatch, {}},
        {"NULL to DATE", Var::Of(VT_NULL), VT_DATE, kMismatch, {}},
        {"NULL to UI1", Var::Of(VT_NULL), VT_UI1, kMismatch, {}},
        {"NULL to EMPTY", Var::Of(VT_NULL), VT_EMPTY, kMismatch, {}},
        {"R8 12.5 to I2", Var::R8(12.5), VT_I2, S_OK, Var::I2(12)},
        {"R8 13.5 to I2", Var::R8(13.5), VT_I2, S_OK, Var::I2(14)},
        {"R8 12.6 to I2", Var::R8(12.6), VT_I2, S_OK, Var::I2(13)},
        {"R8 -2.5 to I2", Var::R8(-2.5), VT_I2, S_OK, Var::I2(-2)},
        {"R8 12.5 to I4", Var::R8(12.5), VT_I4, S_OK, Var::I4(12)},
        {"R8 13.5 to I4", Var::R8(13.5), VT_I4, S_OK, Var::I4(14)},
        {"R8 12.6 to I4", Var::R8(12.6), VT_I4, S_OK, Var::I4(13)},
        {"R8 -2.5 to I4", Var::R8(-2.5), VT_I4, S_OK, Var::I4(-2)},
        {"R8 40000 to I2", Var::R8(40000), VT_I2, kOverflow, {}},
        {"R8 255.5 to UI1", Var::R8(255.5), VT_UI1, kOverflow, {}},
        {"R8 -1 to UI2", Var::R8(-1), VT_UI2, kOverflow, {}},
        {"I4 70000 to I2", Var::I4(70000), VT_I2, kOverflow, {}},
        {"R8 0.1 to BSTR", Var::R8(0.1), VT_BSTR, S_OK, Var::Str(u"0.1")},
        {"R8 1/3 to BSTR", Var::R8(1.0 / 3.0), VT_BSTR, S_OK, Var::Str(u"0.333333333333333")},
        {"R8 1e20 to BSTR", Var::R8(1e20), VT_BSTR, S_OK, Var::Str(u"1E+20")},
        {"R4 0.1 to BSTR", Var::R4(0.1f), VT_BSTR, S_OK, Var::Str(u"0.1")},
        {"R4 0.1 to R8", Var::R4(0.1f), VT_R8, S_OK, Var::R8(0.10000000149011612)},
        {"BOOL true to BSTR", Var::Bool(true), VT_BSTR, S_OK, Var::Str(u"-1")},
        {"BOOL true to I2", Var::Bool(true), VT_I2, S_OK, Var::I2(-1)},
        {"BOOL true to UI2", Var::Bool(true), VT_UI2, S_OK, Var::UI2(65535)},
        {"BOOL true to UI1", Var::Bool(true), VT_UI1, S_OK, Var::UI1(255)},
        {"BOOL true to R8", Var::Bool(true), VT_R8, S_OK, Var::R8(-1.0)},
        {"R8 2.5 to BOOL", Var::R8(2.5), VT_BOOL, S_OK, Var::Bool(true)},
        {"I2 -5 to BOOL", Var::I2(-5), VT_BOOL, S_OK, Var::Bool(true)},
        {"BSTR 12 to I2", Var::Str(u"12"), VT_I2, S_OK, Var::I2(12)},
        {"BSTR ' 12.5 ' to I2", Var::Str(u" 12.5 "), VT_I2, S_OK, Var::I2(12)},
        {"BSTR 1,000 to I2", Var::Str(u"1,000"), VT_I2, S_OK, Var::I2(1000)},
        {"BSTR 1e3 to I2", Var::Str(u"1e3"), VT_I2, S_OK, Var::I2(1000)},
        {"BSTR &H10 to I2", Var::Str(u"&H10"), VT_I2, S_OK, Var::I2(16)},
        {"BSTR 12 to I4", Var::Str(u"12"), VT_I4, S_OK, Var::I4(12)},
        {"BSTR ' 12.5 ' to I4", Var::Str(u" 12.5 "), VT_I4, S_OK, Var::I4(12)},
        {"BSTR 1,000 to I4", Var::Str(u"1,000"), VT_I4, S_OK, Var::I4(1000)},
        {"BSTR 1e3 to I4", Var::Str(u"1e3"), VT_I4, S_OK, Var::I4(1000)},
        {"BSTR &H10 to I4", Var::Str(u"&H10"), VT_I4, S_OK, Var::I4(16)},
        {"BSTR abc to I2", Var::Str(u"abc"), VT_I2, kMismatch, {}},
        {"BSTR empty to I2", Var::Str(u""), VT_I2, kMismatch, {}},
        {"BSTR empty to BOOL", Var::Str(u""), VT_BOOL, kMismatch, {}},
        {"BSTR 0x10 to I4", Var::Str(u"0x10"), VT_I4, kMismatch, {}},
        {"BSTR True to BOOL", Var::Str(u"True"), VT_BOOL, S_OK, Var::Bool(true)},
        {"UI1 200 to I2", Var::UI1(200), VT_I2, S_OK, Var::I2(200)},
        {"UI1 200 to BSTR", Var::UI1(200), VT_BSTR, S_OK, Var::Str(u"200")},
    });
}

TEST(VariantChangeType, RoundsAtTheEdgesOfEachRangeBeforeCheckingIt)
{
    RunCases({
        {"32767.4 fits I2", Var::R8(32767.4), VT_I2, S_OK, Var::I2(32767)},
        {"32767.5 rounds to 32768", Var::R8(32767.5), VT_I2, kOverflow, {}},
        {"-32768.5 rounds to -32768", Var::R8(-32768.5), VT_I2, S_OK, Var::I2(-32768)},
        {"-32769 is below I2", Var::R8(-32769), VT_I2, kOverflow, {}},
        {"254.5 rounds to 254", Var::R8(254.5), VT_UI1, S_OK, Var::UI1(254)},
        {"-0.5 rounds to 0", Var::R8(-0.5), VT_UI1, S_OK, Var::UI1(0)},
        {"-0.6 rounds to -1", Var::R8(-0.6), VT_UI1, kOverflow, {}},
        {"2147483647.5 to I4", Var::R8(2147483647.5), VT_I4, kOverflow, {}},
        {"-2147483648 to I4", Var::R8(-2147483648.0), VT_I4, S_OK, Var::I4(INT32_MIN)},
        {"NaN to I4", Var::R8(std::nan("")), VT_I4, kOverflow, {}},
        {"infinity to I2", Var::R8(INFINITY), VT_I2, kOverflow, {}},
        {"R4 1.5 to I2", Var::R4(1.5f), VT_I2, S_OK, Var::I2(2)},
        {"1e39 to R4", Var::R8(1e39), VT_R4, kOverflow, {}},
        {"-1e39 to R4", Var::R8(-1e39), VT_R4, kOverflow, {}},
        {"I2 -1 to UI1", Var::I2(-1), VT_UI1, kOverflow, {}},
        // One width, the other sign: the bits are kept, as Windows does.
        {"UI2 65535 to I2", Var::UI2(65535), VT_I2, S_OK, Var::I2(-1)},
        {"I2 -1 to UI2", Var::I2(-1), VT_UI2, S_OK, Var::UI2(65535)},
        {"I2 -32768 to UI2", Var::I2(-32768), VT_UI2, S_OK, Var::UI2(32768)},
        {"I4 -1 to UI2", Var::I4(-1), VT_UI2, kOverflow, {}},
        {"I4 -32768 to I2", Var::I4(-32768), VT_I2, S_OK, Var::I2(-32768)},
        {"BSTR 32768 to I2", Var::Str(u"32768"), VT_I2, kOverflow, {}},
        {"BSTR -1 to UI1", Var::Str(u"-1"), VT_UI1, kOverflow, {}},
        {"BSTR 1e400 to R8", Var::Str(u"1e400"), VT_R8, kOverflow, {}},
        {"BSTR 1e-400 to R8 underflows to 0", Var::Str(u"1e-400"), VT_R8, S_OK, Var::R8(0.0)},
        {"BSTR 1e39 to R4", Var::Str(u"1e39"), VT_R4, kOverflow, {}},
        {"R8 3e6 to DATE", Var::R8(3e6), VT_DATE, kOverflow, {}},
        {"R8 -700000 to DATE", Var::R8(-700000), VT_DATE, kOverflow, {}},
    });
}

TEST(VariantChangeType, ReadsTheNumberFormsOfText)
{
    RunCases({
        {"sign and blanks", Var::Str(u"  -1.5e2 "), VT_R8, S_OK, Var::R8(-150.0)},
        {"tab and newline are blanks", Var::Str(u"\t42\n"), VT_I4, S_OK, Var::I4(42)},
        {"leading plus", Var::Str(u"+7"), VT_I2, S_OK, Var::I2(7)},
        {"trailing minus", Var::Str(u"12-"), VT_I2, S_OK, Var::I2(-12)},
        {"parentheses", Var::Str(u"(12)"), VT_I2, S_OK, Var::I2(-12)},
        {"thousands and fraction", Var::Str(u"1,234,567.25"), VT_R8, S_OK, Var::R8(1234567.25)},
        {"fraction without integer", Var::Str(u".5"), VT_R8, S_OK, Var::R8(0.5)},
        {"point without fraction", Var::Str(u"3."), VT_I2, S_OK, Var::I2(3)},
        {"negative exponent", Var::Str(u"25E-1"), VT_R8, S_OK, Var::R8(2.5)},
        {"half to even from text", Var::Str(u"2.5"), VT_I2, S_OK, Var::I2(2)},
        {"lower-case hex", Var::Str(u"&hff"), VT_I2, S_OK, Var::I2(255)},
        {"hex FFFF is a 16-bit -1", Var::Str(u"&HFFFF"), VT_I2, S_OK, Var::I2(-1)},
        {"hex 8000 is -32768", Var::Str(u"&H8000"), VT_I4, S_OK, Var::I4(-32768)},
        {"hex 10000 is 32-bit", Var::Str(u"&H10000"), VT_I4, S_OK, Var::I4(65536)},
        {"octal", Var::Str(u"&O17"), VT_I2, S_OK, Var::I2(15)},
        {"large text to UI2", Var::Str(u"4294967295"), VT_UI2, kOverflow, {}},
        {"numbers to BOOL", Var::Str(u"0"), VT_BOOL, S_OK, Var::Bool(false)},
        {"nonzero to BOOL", Var::Str(u"-0.5"), VT_BOOL, S_OK, Var::Bool(true)},
        {"false in any case", Var::Str(u"fALSE"), VT_BOOL, S_OK, Var::Bool(false)},
        {"TRUE", Var::Str(u"TRUE"), VT_BOOL, S_OK, Var::Bool(true)},
        {"True is not a number", Var::Str(u"True"), VT_I2, kMismatch, {}},
        {"inner blank", Var::Str(u"1 2"), VT_I4, kMismatch, {}},
        {"blank after a leading sign", Var::Str(u"- 12"), VT_I2, S_OK, Var::I2(-12)},
        {"plus and minus lead once each", Var::Str(u"+-12"), VT_I2, S_OK, Var::I2(-12)},
        {"no second leading minus", Var::Str(u"--12"), VT_I2, kMismatch, {}},
        {"no trailing minus after a leading one", Var::Str(u"-12-"), VT_I2, kMismatch, {}},
        {"trailing signs repeat", Var::Str(u"12+-"), VT_I2, S_OK, Var::I2(-12)},
        {"closing parentheses repeat", Var::Str(u"(12))"), VT_I2, S_OK, Var::I2(-12)},
        {"no closing parenthesis", Var::Str(u"(12"), VT_I2, kMismatch, {}},
        {"no opening parenthesis", Var::Str(u"12)"), VT_I2, kMismatch, {}},
        {"currency before", Var::Str(u"$12"), VT_I2, S_OK, Var::I2(12)},
        {"currency after", Var::Str(u"12$"), VT_I2, S_OK, Var::I2(12)},
        {"currency with sign and blank", Var::Str(u"$ -1,000.5"), VT_R8, S_OK, Var::R8(-1000.5)},
        {"currency in parentheses", Var::Str(u"($12)"), VT_I2, S_OK, Var::I2(-12)},
        {"currency before and after", Var::Str(u"$12$"), VT_I2, S_OK, Var::I2(12)},
        {"currency leads once", Var::Str(u"$$12"), VT_I2, kMismatch, {}},
        {"currency alone", Var::Str(u"$"), VT_I2, kMismatch, {}},
        {"no exponent after a leading currency", Var::Str(u"$1e3"), VT_I2, kMismatch, {}},
        {"an exponent before a trailing currency", Var::Str(u"1e3$"), VT_I2, S_OK, Var::I2(1000)},
        {"no currency inside", Var::Str(u"1$2"), VT_I2, kMismatch, {}},
        {"no currency with hex", Var::Str(u"$&H10"), VT_I4, kMismatch, {}},
        {"negative zero keeps its sign", Var::Str(u"-0"), VT_R8, S_OK, Var::R8(-0.0)},
        {"negative zero as a single", Var::Str(u"(0)"), VT_R4, S_OK, Var::R4(-0.0f)},
        {"negative zero as an integer", Var::Str(u"-0"), VT_I2, S_OK, Var::I2(0)},
        {"exponent without digits", Var::Str(u"1e"), VT_R8, kMismatch, {}},
        {"point alone", Var::Str(u"."), VT_R8, kMismatch, {}},
        {"sign alone", Var::Str(u"-"), VT_R8, kMismatch, {}},
        {"trailing letters", Var::Str(u"12abc"), VT_I2, kMismatch, {}},
        {"hex prefix alone", Var::Str(u"&H"), VT_I2, kMismatch, {}},
        {"two signs", Var::Str(u"-12-"), VT_I2, kMismatch, {}},
        {"unclosed parenthesis", Var::Str(u"(12"), VT_I2, kMismatch, {}},
        {"leading separator", Var::Str(u",5"), VT_I2, kMismatch, {}},
        {"blanks only", Var::Str(u"   "), VT_R8, kMismatch, {}},
    });
}

TEST(VariantChangeType, WritesRealsWithFifteenOrSevenSignificantDigits)
{
    RunCases({
        {"1e15", Var::R8(1e15), VT_BSTR, S_OK, Var::Str(u"1E+15")},
        {"fifteen digits", Var::R8(123456789012345.0), VT_BSTR, S_OK, Var::Str(u"123456789012345")},
        {"2/3", Var::R8(2.0 / 3.0), VT_BSTR, S_OK, Var::Str(u"0.666666666666667")},
        {"0.0001", Var::R8(0.0001), VT_BSTR, S_OK, Var::Str(u"0.0001")},
        {"0.00001", Var::R8(0.00001), VT_BSTR, S_OK, Var::Str(u"1E-05")},
        {"-1.5e-10", Var::R8(-1.5e-10), VT_BSTR, S_OK, Var::Str(u"-1.5E-10")},
        {"1e100", Var::R8(1e100), VT_BSTR, S_OK, Var::Str(u"1E+100")},
        {"negative zero", Var::R8(-0.0), VT_BSTR, S_OK, Var::Str(u"0")},
        {"integral R8", Var::R8(-42.0), VT_BSTR, S_OK, Var::Str(u"-42")},
        {"R4 1/3", Var::R4(1.0f / 3.0f), VT_BSTR, S_OK, Var::Str(u"0.3333333")},
        {"R4 2^24", Var::R4(16777216.0f), VT_BSTR, S_OK, Var::Str(u"1.677722E+07")},
        {"I4 minimum", Var::I4(INT32_MIN), VT_BSTR, S_OK, Var::Str(u"-2147483648")},
        {"UI2 maximum", Var::UI2(65535), VT_BSTR, S_OK, Var::Str(u"65535")},
        {"BOOL false", Var::Bool(false), VT_BSTR, S_OK, Var::Str(u"0")},
    });
}

TEST(VariantChangeType, GivesBackTheNumberThroughItsText)
{
    const double values[] = {0.1,    -0.1,          123.456, 1e-7,   -1e300, 3.14159265358979,
                             1e-300, 98765.4321e10, 2.5,     -32768, 0.5};
    for (double value : values) {
        SCOPED_TRACE(value);
        Var number = Var::R8(value);
        Var text;
        ASSERT_EQ(VariantChangeType(text.get(), &*number, 0, VT_BSTR), S_OK);
        Var back;
        ASSERT_EQ(VariantChangeType(back.get(), &*text, 0, VT_R8), S_OK);
        EXPECT_EQ((*back).dblVal, value);
    }
    for (LONG value : {INT32_MIN, -1, 0, 7, INT32_MAX}) {
        Var number = Var::I4(value);
        Var text;
        ASSERT_EQ(VariantChangeType(text.get(), &*number, 0, VT_BSTR), S_OK);
        Var back;
        ASSERT_EQ(VariantChangeType(back.get(), &*text, 0, VT_I4), S_OK);
        EXPECT_EQ((*back).lVal, value);
    }
}

// 2026-12-22 is day 46378 after 1899-12-30; 5:04:33 PM is 61473 s.
const double kDay = 46378.0;
const double kAfternoon = 61473.0 / 86400.0;

TEST(VariantChangeType, ConvertsDatesToAndFromTheUsShortForm)
{
    RunCases({
        {"date and time", Var::Date(kDay + kAfternoon), VT_BSTR, S_OK,
         Var::Str(u"12/22/2026 5:04:33 PM")},
        {"date alone at midnight", Var::Date(kDay), VT_BSTR, S_OK, Var::Str(u"12/22/2026")},
        {"time alone on day zero", Var::Date(kAfternoon), VT_BSTR, S_OK, Var::Str(u"5:04:33 PM")},
        {"zero is midnight", Var::Date(0.0), VT_BSTR, S_OK, Var::Str(u"12:00:00 AM")},
        {"noon", Var::Date(0.5), VT_BSTR, S_OK, Var::Str(u"12:00:00 PM")},
        {"day one", Var::Date(1.0), VT_BSTR, S_OK, Var::Str(u"12/31/1899")},
        {"before day zero", Var::Date(-1.25), VT_BSTR, S_OK, Var::Str(u"12/29/1899 6:00:00 AM")},
        {"text with time", Var::Str(u"12/22/2026 5:04:33 PM"), VT_DATE, S_OK,
         Var::Date(kDay + kAfternoon)},
        {"text date", Var::Str(u" 12/22/2026 "), VT_DATE, S_OK, Var::Date(kDay)},
        {"text time", Var::Str(u"5:04:33 pm"), VT_DATE, S_OK, Var::Date(kAfternoon)},
        {"24-hour time", Var::Str(u"17:04:33"), VT_DATE, S_OK, Var::Date(kAfternoon)},
        {"ISO date", Var::Str(u"2026-12-22"), VT_DATE, S_OK, Var::Date(kDay)},
        {"leap day", Var::Str(u"2/29/2024"), VT_DATE, S_OK, Var::Date(45351.0)},
        {"no such leap day", Var::Str(u"2/29/2025"), VT_DATE, kMismatch, {}},
        {"month 13", Var::Str(u"13/1/2026"), VT_DATE, kMismatch, {}},
        {"hour 13 PM", Var::Str(u"13:00 PM"), VT_DATE, kMismatch, {}},
        {"not a date", Var::Str(u"tomorrow"), VT_DATE, kMismatch, {}},
        {"DATE to R8", Var::Date(kDay + 0.25), VT_R8, S_OK, Var::R8(kDay + 0.25)},
        {"R8 to DATE", Var::R8(-1.25), VT_DATE, S_OK, Var::Date(-1.25)},
        {"DATE to I4 rounds", Var::Date(2.5), VT_I4, S_OK, Var::I4(2)},
        {"BOOL to DATE", Var::Bool(true), VT_DATE, S_OK, Var::Date(-1.0)},
        {"EMPTY to DATE", Var(), VT_DATE, S_OK, Var::Date(0.0)},
    });
}

TEST(VariantChangeType, ConvertsInPlaceWithoutLeakingTheOldText)
{
    Var v = Var::Str(u"  12.5");
    ASSERT_EQ(VariantChangeType(v.get(), v.get(), 0, VT_I2), S_OK);
    EXPECT_TRUE(SameValue(*v, *Var::I2(12)));

    Var r = Var::R8(0.25);
    ASSERT_EQ(VariantChangeType(r.get(), r.get(), 0, VT_BSTR), S_OK);
    EXPECT_TRUE(SameValue(*r, *Var::Str(u"0.25")));
}

TEST(VariantChangeType, LeavesTheDestinationUnchangedOnFailure)
{
    Var dest = Var::Str(u"keep");
    Var bad = Var::Str(u"abc");
    EXPECT_EQ(VariantChangeType(dest.get(), &*bad, 0, VT_I2), kMismatch);
    EXPECT_TRUE(SameValue(*dest, *Var::Str(u"keep")));

    Var big = Var::R8(1e10);
    EXPECT_EQ(VariantChangeType(dest.get(), &*big, 0, VT_I4), kOverflow);
    EXPECT_TRUE(SameValue(*dest, *Var::Str(u"keep")));

    // In place too: the source survives a failed conversion of itself.
    EXPECT_EQ(VariantChangeType(bad.get(), bad.get(), 0, VT_R8), kMismatch);
    EXPECT_TRUE(SameValue(*bad, *Var::Str(u"abc")));
}

TEST(VariantChangeType, RefusesTypesThatAreNotVariantTypes)
{
    Var v = Var::I2(1);
    Var out;
    for (VARTYPE vt : {VARTYPE{VT_VARIANT}, VARTYPE{0x7F}, VARTYPE{VT_BYREF | VT_I2},
                       VARTYPE{VT_ARRAY | VT_NULL}}) {
        SCOPED_TRACE(vt);
        EXPECT_EQ(VariantChangeType(out.get(), &*v, 0, vt), DISP_E_BADVARTYPE);
    }
    VARIANT junk;
    VariantInit(&junk);
    junk.vt = 0x7F;
    EXPECT_EQ(VariantChangeType(out.get(), &junk, 0, VT_I2), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantChangeType(nullptr, &*v, 0, VT_I2), E_INVALIDARG);
}

TEST(VariantChangeType, CopiesArraysOfTheirOwnTypeOnly)
{
    Var array;
    array.get()->vt = VT_ARRAY | VT_R8;
    array.get()->parray = SafeArrayCreateVector(VT_R8, 0, 2);
    ASSERT_NE((*array).parray, nullptr);
    LONG i = 1;
    double x = 2.5;
    ASSERT_EQ(SafeArrayPutElement((*array).parray, &i, &x), S_OK);

    Var copy;
    ASSERT_EQ(VariantChangeType(copy.get(), &*array, 0, VT_ARRAY | VT_R8), S_OK);
    ASSERT_EQ((*copy).vt, VT_ARRAY | VT_R8);
    EXPECT_NE((*copy).parray, (*array).parray);
    double y = 0;
    ASSERT_EQ(SafeArrayGetElement((*copy).parray, &i, &y), S_OK);
    EXPECT_EQ(y, 2.5);

    Var out;
    EXPECT_EQ(VariantChangeType(out.get(), &*array, 0, VT_R8), kMismatch);
    Var scalar = Var::R8(1.0);
    EXPECT_EQ(VariantChangeType(out.get(), &*scalar, 0, VT_ARRAY | VT_R8), kMismatch);
}

TEST(VariantChangeType, FollowsReferencesAndHonoursAlphaBool)
{
    SHORT seven = 7;
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_I2;
    ref.piVal = &seven;
    Var out;
    ASSERT_EQ(VariantChangeType(out.get(), &ref, 0, VT_BSTR), S_OK);
    EXPECT_TRUE(SameValue(*out, *Var::Str(u"7")));

    Var yes = Var::Bool(true);
    ASSERT_EQ(VariantChangeType(out.get(), &*yes, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
    EXPECT_TRUE(SameValue(*out, *Var::Str(u"True")));

    ASSERT_EQ(VariantChangeTypeEx(out.get(), &*yes, 0x0409, 0, VT_I4), S_OK);
    EXPECT_TRUE(SameValue(*out, *Var::I4(-1)));

    ASSERT_EQ(VariantChangeType(out.get(), &*yes, 0, VT_EMPTY), S_OK);
    EXPECT_EQ((*out).vt, VT_EMPTY);
}

} // namespace
