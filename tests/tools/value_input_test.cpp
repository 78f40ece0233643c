// The strict reading of values that people give (quenlor write, the
// bridge's set requests) and the bridge's topic escaping, as functions of
// their text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "common/olestr.h"
#include "common/text.h"
#include "tools/quenlor/bridge_messages.h"
#include "tools/quenlor/value_input.h"

namespace {

using namespace quenlor::client;

// A VARIANT that clears itself.
struct Value {
    // VariantInit sets the type to VT_EMPTY, which gives the tests a known start: a refused input
    // must leave exactly that type behind.
    Value() { VariantInit(&v); }
    // VariantClear frees the string a VT_BSTR value owns, so a case may leave its scope at a
    // failed ASSERT or a continue without leaking it.
    ~Value() { VariantClear(&v); }
    VARIANT v;
};

// The value as a double, for comparing numbers of every type in one table.
double AsDouble(const VARIANT &v)
{
    // The type tag picks the union member to read; reading another member would reinterpret its
    // bytes.
    switch (v.vt) {
    case VT_I1:
        return v.cVal;
    case VT_UI1:
        return v.bVal;
    case VT_I2:
        return v.iVal;
    case VT_UI2:
        return v.uiVal;
    case VT_I4:
        return v.lVal;
    case VT_UI4:
        return v.ulVal;
    case VT_I8:
        // A double holds whole numbers exactly only up to 2^53, so neighbouring values beyond that
        // compare equal here. Exactness of the 64-bit types therefore has a test of its own, which
        // reads the integer members directly.
        return static_cast<double>(v.llVal);
    case VT_UI8:
        return static_cast<double>(v.ullVal);
    case VT_R4:
        return v.fltVal;
    case VT_R8:
        return v.dblVal;
    default:
        // NaN equals nothing, itself included, so a value of an unexpected type fails the
        // comparison in the caller instead of passing as some number.
        return std::nan("");
    }
}

// One row gives the text, the type asked for and the outcome. A row with S_OK uses `value` and
// ignores `message`; a refused row does the reverse.
struct TextCase {
    const char *text;
    VARTYPE type;
    // DISP_E_TYPEMISMATCH means that the text has the wrong form for the type, DISP_E_OVERFLOW
    // that it is a proper number beyond the type's range. For VT_I2, "12.5" gives the first and
    // "70000" the second.
    HRESULT result;
    double value;        // when taken
    const char *message; // when refused: the whole message
};

// Whole-number types judge the value and not the spelling: "12.0" and "1e3" are taken because
// nothing remains after the point, while "12.5" is refused rather than rounded.
TEST(ValueInput, NumbersAreReadStrictlyAsTheItemsType)
{
    const TextCase cases[] = {
        {"21.5", VT_R4, S_OK, 21.5, ""},
        {"-3.25", VT_R8, S_OK, -3.25, ""},
        {"+7", VT_I2, S_OK, 7, ""},
        {"1e3", VT_I2, S_OK, 1000, ""},
        {"1E+3", VT_R8, S_OK, 1000, ""},
        {"12.0", VT_UI1, S_OK, 12, ""},
        {"25e-1", VT_R8, S_OK, 2.5, ""},
        {"-0", VT_UI2, S_OK, 0, ""},
        {"-32768", VT_I2, S_OK, -32768, ""},
        {"4294967295", VT_UI4, S_OK, 4294967295.0, ""},
        {"21,5", VT_R4, DISP_E_TYPEMISMATCH, 0, R"(not a number: "21,5" (decimals take a point))"},
        {"1,000.5", VT_R8, DISP_E_TYPEMISMATCH, 0,
         R"(not a number: "1,000.5" (no thousands separators))"},
        {"$12", VT_I2, DISP_E_TYPEMISMATCH, 0,
         R"(not a number: "$12" (digits with an optional sign, one point and an exponent, such as -12.5 or 1.5e3))"},
        {"0x10", VT_I2, DISP_E_TYPEMISMATCH, 0,
         R"(not a number: "0x10" (no hexadecimal, decimal digits only))"},
        {" 12 ", VT_I2, DISP_E_TYPEMISMATCH, 0, R"(not a number: " 12 " (no spaces))"},
        {"", VT_R4, DISP_E_TYPEMISMATCH, 0, R"(not a number: "" (the value is empty))"},
        {"nan", VT_R8, DISP_E_TYPEMISMATCH, 0,
         R"(not a number: "nan" (digits with an optional sign, one point and an exponent, such as -12.5 or 1.5e3))"},
        {"true", VT_I2, DISP_E_TYPEMISMATCH, 0,
         R"(not a number: "true" (digits with an optional sign, one point and an exponent, such as -12.5 or 1.5e3))"},
        {"12.5", VT_I2, DISP_E_TYPEMISMATCH, 0,
         R"(not a whole number: "12.5" (the item takes whole numbers))"},
        {"70000", VT_I2, DISP_E_OVERFLOW, 0,
         R"(out of range: "70000" (the item takes -32768 to 32767))"},
        {"-1", VT_UI2, DISP_E_OVERFLOW, 0, R"(out of range: "-1" (the item takes 0 to 65535))"},
        {"-32769", VT_I2, DISP_E_OVERFLOW, 0,
         R"(out of range: "-32769" (the item takes -32768 to 32767))"},
        {"1e39", VT_R4, DISP_E_OVERFLOW, 0, R"(out of range: "1e39" (the item is a single))"},
        {"1e999", VT_R8, DISP_E_OVERFLOW, 0, R"(out of range: "1e999" (the item is a double))"},
        {"1e30", VT_I8, DISP_E_OVERFLOW, 0,
         R"(out of range: "1e30" (the item takes -9223372036854775808 to 9223372036854775807))"},
    };
    // Shapes that are no number whatever the type.
    const char *malformed[] = {".5", "5.",    "1e",    "1e+",   "--1", "+-1", "1.2.3",       "inf",
                               "١٢", "12abc", "1_000", "1 000", "\t1", "1\n", "\xEF\xBC\x91"};
    for (const TextCase &c : cases) {
        // A fresh VARIANT for each row keeps a value taken earlier from hiding a refusal that
        // wrote something, or a success that wrote nothing.
        Value value;
        ValueInput input = TextToValue(c.text, c.type, value.v);
        EXPECT_EQ(input.result, c.result) << c.text;
        if (c.result == S_OK) {
            EXPECT_TRUE(input.error.empty()) << c.text;
            EXPECT_EQ(value.v.vt, c.type) << c.text;
            // Exact comparison works even for VT_R4, because the fraction in its row, 21.5, has an
            // exact binary form. A row such as 0.1 would fail, as the nearest single and the
            // nearest double differ.
            EXPECT_EQ(AsDouble(value.v), c.value) << c.text;
        } else {
            EXPECT_EQ(input.error, c.message) << c.text;
            EXPECT_EQ(value.v.vt, VT_EMPTY) << c.text;
        }
    }
    for (const char *text : malformed) {
        // The form is checked before the type matters: "5." must be called no number for integers
        // and floating types alike, never a whole-number or range error.
        for (VARTYPE type : {VT_I2, VT_UI4, VT_R4, VT_R8, VT_I8}) {
            Value value;
            ValueInput input = TextToValue(text, type, value.v);
            EXPECT_EQ(input.result, DISP_E_TYPEMISMATCH) << text;
            // With a start position of 0, rfind can match only at the beginning, so this tests the
            // prefix. The hint in parentheses that follows is left open.
            EXPECT_EQ(input.error.rfind("not a number: ", 0), 0u) << text << ": " << input.error;
            EXPECT_EQ(value.v.vt, VT_EMPTY);
        }
    }
}

TEST(ValueInput, SixtyFourBitIntegersAreExact)
{
    // Two expected fields are needed because neither type covers the other's range:
    // 18446744073709551615 does not fit int64_t, and -9223372036854775808 does not fit uint64_t.
    struct Case {
        const char *text;
        VARTYPE type;
        HRESULT result;
        int64_t i8;
        uint64_t ui8;
    };
    // Each limit stands beside the first number past it. A reader going through double would blur
    // them: 9223372036854775807 rounds to 9223372036854775808, which must overflow VT_I8.
    const Case cases[] = {
        {"9223372036854775807", VT_I8, S_OK, std::numeric_limits<int64_t>::max(), 0},
        {"-9223372036854775808", VT_I8, S_OK, std::numeric_limits<int64_t>::min(), 0},
        {"9007199254740993", VT_I8, S_OK, 9007199254740993LL, 0}, // no double holds it
        {"18446744073709551615", VT_UI8, S_OK, 0, std::numeric_limits<uint64_t>::max()},
        {"9223372036854775808", VT_I8, DISP_E_OVERFLOW, 0, 0},
        {"18446744073709551616", VT_UI8, DISP_E_OVERFLOW, 0, 0},
        {"-9223372036854775809", VT_I8, DISP_E_OVERFLOW, 0, 0},
    };
    for (const Case &c : cases) {
        Value value;
        ValueInput input = TextToValue(c.text, c.type, value.v);
        // The union members read below mean something only after the expected result, hence ASSERT
        // and not EXPECT.
        ASSERT_EQ(input.result, c.result) << c.text << ": " << input.error;
        if (c.result != S_OK) {
            continue;
        }
        if (c.type == VT_I8) {
            EXPECT_EQ(value.v.llVal, c.i8) << c.text;
        } else {
            EXPECT_EQ(value.v.ullVal, c.ui8) << c.text;
        }
    }
}

TEST(ValueInput, BooleansAndText)
{
    struct Case {
        const char *text;
        HRESULT result;
        bool on;
    };
    // Only the two lower-case words count. Even "1" is refused, so a number is not silently turned
    // into a boolean.
    for (const Case &c :
         {Case{"true", S_OK, true}, Case{"false", S_OK, false},
          Case{"yes", DISP_E_TYPEMISMATCH, false}, Case{"TRUE", DISP_E_TYPEMISMATCH, false},
          Case{"1", DISP_E_TYPEMISMATCH, false}, Case{"on", DISP_E_TYPEMISMATCH, false},
          Case{"", DISP_E_TYPEMISMATCH, false}}) {
        Value value;
        ValueInput input = TextToValue(c.text, VT_BOOL, value.v);
        EXPECT_EQ(input.result, c.result) << c.text;
        if (c.result == S_OK) {
            ASSERT_EQ(value.v.vt, VT_BOOL);
            // VARIANT_TRUE is -1, not 1, so the constants are compared instead of a C++ bool.
            EXPECT_EQ(value.v.boolVal, c.on ? VARIANT_TRUE : VARIANT_FALSE);
        } else {
            EXPECT_EQ(input.error,
                      "not a boolean: \"" + std::string(c.text) + "\" (true or false)");
        }
    }
    // Text is taken as it is, spaces, commas and all; only invalid UTF-8
    // is refused.
    for (const char *text : {"", " 21,5 ", "Grüße", "0x10"}) {
        Value value;
        ASSERT_EQ(TextToValue(text, VT_BSTR, value.v).result, S_OK) << text;
        ASSERT_EQ(value.v.vt, VT_BSTR);
        // The BSTR holds UTF-16, so it is turned back into UTF-8 before the comparison; "Grüße"
        // shows that characters beyond ASCII survive both conversions.
        EXPECT_EQ(quenlor::ToUtf8(quenlor::FromOle(value.v.bstrVal)), text);
    }
    Value bad;
    // The byte FF occurs nowhere in valid UTF-8. The raw string below expects it spelled out as a
    // backslash, x and two digits, which keeps the message itself printable.
    ValueInput input = TextToValue("a\xFF", VT_BSTR, bad.v);
    EXPECT_EQ(input.result, DISP_E_TYPEMISMATCH);
    EXPECT_EQ(input.error, R"(not valid UTF-8 text: "a\xFF")");
    // Types that people do not type.
    Value date;
    EXPECT_EQ(TextToValue("2027-01-01", VT_DATE, date.v).result, DISP_E_TYPEMISMATCH);
}

TEST(ValueInput, SetPayloadsAreJsonValuesOrPlainText)
{
    struct Case {
        // A std::string with an explicit length carries the rows with a NUL byte; a plain C string
        // would end at the NUL and test just "12".
        std::string payload;
        VARTYPE type;
        HRESULT result;
        double value;
        const char *message; // when refused: the start of the message
    };
    // Messages quote what was read as text and leave JSON literals bare: "yes" is no JSON and
    // appears in quotes, while 1 is a JSON number and appears without them.
    const Case cases[] = {
        {"12", VT_I2, S_OK, 12, ""},
        {" 12 ", VT_I2, S_OK, 12, ""}, // JSON around a number
        {"1e3", VT_I2, S_OK, 1000, ""},
        {"\"21.5\"", VT_R4, S_OK, 21.5, ""},
        {"9007199254740993", VT_I8, S_OK, 9007199254740993.0, ""},
        {"21,5", VT_R4, DISP_E_TYPEMISMATCH, 0, "not a number: \"21,5\" (decimals take a point)"},
        {"\"21,5\"", VT_R4, DISP_E_TYPEMISMATCH, 0, "not a number: \"21,5\""},
        {"1,000.5", VT_R8, DISP_E_TYPEMISMATCH, 0, "not a number: \"1,000.5\""},
        {"$12", VT_I2, DISP_E_TYPEMISMATCH, 0, "not a number: \"$12\""},
        {"0x10", VT_I2, DISP_E_TYPEMISMATCH, 0, "not a number: \"0x10\""},
        {"nan", VT_R8, DISP_E_TYPEMISMATCH, 0, "not a number: \"nan\""},
        {"yes", VT_BOOL, DISP_E_TYPEMISMATCH, 0, "not a boolean: \"yes\""},
        {"1", VT_BOOL, DISP_E_TYPEMISMATCH, 0, "not a boolean: 1"},
        {"true", VT_I2, DISP_E_TYPEMISMATCH, 0, "not a number: true"},
        {"12.5", VT_I4, DISP_E_TYPEMISMATCH, 0, "not a whole number: 12.5"},
        {"70000", VT_I2, DISP_E_OVERFLOW, 0, "out of range: 70000"},
        {"-1", VT_UI1, DISP_E_OVERFLOW, 0, "out of range: -1"},
        {std::string("12\0 0034", 7), VT_I2, E_INVALIDARG, 0, "the payload holds a NUL byte"},
        {std::string("\"12\0\"", 5), VT_BSTR, E_INVALIDARG, 0, "the payload holds a NUL byte"},
        {"", VT_I2, E_INVALIDARG, 0, "the payload is empty"},
        {" \n", VT_BSTR, E_INVALIDARG, 0, "the payload is empty"},
        {"null", VT_I2, E_INVALIDARG, 0, "the payload must be"},
        {"[1]", VT_I2, E_INVALIDARG, 0, "the payload must be"},
        {"{\"value\":", VT_I2, E_INVALIDARG, 0, "the payload is not valid JSON"},
    };
    for (const Case &c : cases) {
        Value value;
        // E_INVALIDARG marks payloads refused as such: blank, with a NUL byte, null, an array or
        // broken JSON. The DISP_E codes mean that a value was read but does not suit the item's
        // type.
        ValueInput input = SetPayloadToValue(c.payload, c.type, value.v);
        EXPECT_EQ(input.result, c.result) << c.payload << ": " << input.error;
        if (c.result == S_OK) {
            EXPECT_EQ(value.v.vt, c.type) << c.payload;
            EXPECT_EQ(AsDouble(value.v), c.value) << c.payload;
        } else {
            EXPECT_EQ(input.error.rfind(c.message, 0), 0u) << c.payload << ": " << input.error;
            EXPECT_EQ(value.v.vt, VT_EMPTY) << c.payload;
        }
    }
    Value text;
    // Text that is not JSON is taken as it stands, so a string item needs no quotes around its
    // payload. The unfinished object in the table shows the limit of this.
    ASSERT_EQ(SetPayloadToValue("hello, world", VT_BSTR, text.v).result, S_OK);
    EXPECT_EQ(quenlor::ToUtf8(quenlor::FromOle(text.v.bstrVal)), "hello, world");
}

// Dots become slashes between levels, and a slash inside a name becomes %2F, so "Plant.Tank/2"
// keeps two levels. Accepting just one spelling means that two different paths cannot name the
// same item.
TEST(BridgeTopics, NamesAreEscapedOneWayAndReadBackOnlyThatWay)
{
    struct Case {
        const char *id;
        const char *path;
    };
    const Case cases[] = {
        {"Mb.W0", "Mb/W0"},
        {"Demo.Tank.Level", "Demo/Tank/Level"},
        {"Plant.Tank/2", "Plant/Tank%2F2"},
        {"Plant.50%", "Plant/50%25"},
        {"Plant.A+B", "Plant/A%2BB"},
        {"Plant.#1", "Plant/%231"},
        {"Plant.tab\there", "Plant/tab%09here"},
        {"Plant.Grüße $x", "Plant/Grüße $x"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ItemTopicPath(c.id), c.path) << c.id;
        std::string id;
        // The read back checks that escaping loses nothing: "Plant.50%" goes to "Plant/50%25" and
        // must return unchanged.
        ASSERT_TRUE(ItemIdOfTopicPath(c.path, id)) << c.path;
        EXPECT_EQ(id, c.id) << c.path;
    }
    // Paths that escaping never gives name no item.
    for (const char *path : {"Mb.W0", "Mb/W0.x", "Plant/Tank%2f2", "Plant/%41", "Plant/50%",
                             "Plant/50%2", "Plant/%G1", "Plant/A+B", "Plant/#", "a%2Eb"}) {
        // A refusal must leave the caller's string alone, and the marker reveals a partial write,
        // for instance of "Plant/50" before the faulty escape in "Plant/50%2" is met.
        std::string id = "unchanged";
        EXPECT_FALSE(ItemIdOfTopicPath(path, id)) << path;
        EXPECT_EQ(id, "unchanged");
    }
}

} // namespace
