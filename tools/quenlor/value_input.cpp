/*
 * Turns what a user typed, or a JSON value, into a VARIANT of exactly the type an item takes, or
 * refuses with an HRESULT and a message. TextToValue and JsonToValue both read a number into
 * Number and leave range checks and storing to NumberToValue, so the two inputs share one set of
 * limits. Values out of range are refused, not wrapped, and a refused value comes back as
 * VT_EMPTY. Each entry point starts with VariantInit, which frees nothing, so the VARIANT passed
 * in must own nothing.
 */
#include "tools/quenlor/value_input.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "common/olestr.h"
#include "common/text.h"

namespace quenlor::client {

namespace {

// Counted in bytes of the input, before escapes lengthen it.
constexpr size_t kQuotedMost = 40;

// `low` is signed and `high` unsigned, so that one row type can hold both the least VT_I8 and the
// greatest VT_UI8.
struct IntegerRange {
    VARTYPE type;
    int64_t low;
    uint64_t high;
};

// Also the list of integer types that are accepted. NumberToValue's switch needs a case for each
// row, as its default stores into the VT_UI8 member.
constexpr IntegerRange kIntegerRanges[] = {
    {VT_I1, -128, 127},
    {VT_UI1, 0, 255},
    {VT_I2, -32768, 32767},
    {VT_UI2, 0, 65535},
    {VT_I4, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()},
    {VT_INT, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()},
    {VT_UI4, 0, std::numeric_limits<uint32_t>::max()},
    {VT_UINT, 0, std::numeric_limits<uint32_t>::max()},
    {VT_I8, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()},
    {VT_UI8, 0, std::numeric_limits<uint64_t>::max()},
};

const IntegerRange *IntegerRangeOf(VARTYPE type)
{
    for (const IntegerRange &range : kIntegerRanges) {
        if (range.type == type) {
            return &range;
        }
    }
    return nullptr;
}

// A number as the input rules read it: either a whole number written
// without point or exponent (kept exactly, as its sign and magnitude) or
// any other number as a double.
struct Number {
    // Stays false for a plain number past 2^64 - 1, which is then judged by `real`.
    bool exact = false;
    bool negative = false;
    uint64_t magnitude = 0; // when exact
    double real = 0.0;      // always, rounded where exact does not fit
};

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Whether `text` follows [+-]digits[.digits][(e|E)[+-]digits] exactly;
// `plain` tells whether it has neither point nor exponent.
bool FollowsGrammar(std::string_view text, bool &plain)
{
    size_t i = 0;
    // Takes a run of digits and tells whether there was at least one, which is why "5.", ".5" and
    // "1e" are all refused.
    auto digits = [&] {
        size_t start = i;
        while (i < text.size() && IsDigit(text[i])) {
            ++i;
        }
        return i > start;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    if (!digits()) {
        return false;
    }
    plain = true;
    if (i < text.size() && text[i] == '.') {
        ++i;
        plain = false;
        if (!digits()) {
            return false;
        }
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        plain = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        if (!digits()) {
            return false;
        }
    }
    return i == text.size();
}

// What the text should have been, for a text that is not a number.
std::string NumberHint(std::string_view text)
{
    if (text.empty()) {
        return "the value is empty";
    }
    if (text.find_first_of(" \t\r\n\v\f") != std::string_view::npos) {
        return "no spaces";
    }
    // A comma beside a point is taken as grouping, as in "1,234.5"; alone it is taken as a decimal
    // comma, as in "1,5".
    if (text.find(',') != std::string_view::npos) {
        return text.find('.') != std::string_view::npos ? "no thousands separators"
                                                        : "decimals take a point";
    }
    // The sign is skipped so that "-0x1F" gets the hexadecimal hint too.
    std::string_view body = text;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        body.remove_prefix(1);
    }
    if (body.size() > 1 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
        return "no hexadecimal, decimal digits only";
    }
    return "digits with an optional sign, one point and an exponent, such as -12.5 or 1.5e3";
}

// Clears before it resets, so `value` must already be initialised: VariantClear on stray bytes
// could free a wild pointer.
ValueInput Refuse(HRESULT result, std::string error, VARIANT &value)
{
    VariantClear(&value);
    VariantInit(&value);
    return {result, std::move(error)};
}

ValueInput NotANumber(std::string_view shown, std::string hint, VARIANT &value)
{
    return Refuse(DISP_E_TYPEMISMATCH, "not a number: " + std::string(shown) + " (" + hint + ")",
                  value);
}

std::string RangeText(const IntegerRange &range)
{
    return "the item takes " + std::to_string(range.low) + " to " + std::to_string(range.high);
}

// `number` (shown as `shown`) as a VARIANT of `type`, which is numeric.
ValueInput NumberToValue(const Number &number, std::string_view shown, VARTYPE type, VARIANT &value)
{
    VariantInit(&value);
    if (type == VT_R8 || type == VT_R4) {
        // Infinity is how TextToValue marks a text that a double cannot hold. A single has the
        // narrower limit: 1e39 is fine for VT_R8 and refused for VT_R4, where the cast below would
        // be undefined.
        if (!std::isfinite(number.real) ||
            (type == VT_R4 && std::fabs(number.real) > std::numeric_limits<float>::max())) {
            return Refuse(
                DISP_E_OVERFLOW,
                "out of range: " + std::string(shown) +
                    (type == VT_R4 ? " (the item is a single)" : " (the item is a double)"),
                value);
        }
        value.vt = type;
        if (type == VT_R4) {
            value.fltVal = static_cast<float>(number.real);
        } else {
            value.dblVal = number.real;
        }
        return {};
    }
    const IntegerRange *range = IntegerRangeOf(type);
    if (range == nullptr) {
        return Refuse(DISP_E_TYPEMISMATCH,
                      "the item's type (VT " + std::to_string(type) + ") takes no typed value",
                      value);
    }
    bool negative = number.negative;
    uint64_t magnitude = number.magnitude;
    // An exact number keeps its integer: 9007199254740993 goes into a VT_I8 unchanged, where a
    // double would make it 9007199254740992. Others must be whole: 1.5e3 gives 1500, 12.5 is
    // refused.
    if (!number.exact) {
        double real = number.real;
        // Infinity gets past this test and is reported as out of range below, not as a fraction.
        if (std::isnan(real) || (std::isfinite(real) && std::trunc(real) != real)) {
            return Refuse(DISP_E_TYPEMISMATCH,
                          "not a whole number: " + std::string(shown) +
                              " (the item takes whole "
                              "numbers)",
                          value);
        }
        // 2^64: beyond every range here, and the limit of the cast.
        if (!std::isfinite(real) || std::fabs(real) >= 18446744073709551616.0) {
            return Refuse(DISP_E_OVERFLOW,
                          "out of range: " + std::string(shown) + " (" + RangeText(*range) + ")",
                          value);
        }
        negative = real < 0;
        magnitude = static_cast<uint64_t>(std::fabs(real));
    }
    if (magnitude == 0) {
        negative = false;
    }
    // Adding 1 before negating avoids overflow at the least int64_t, whose magnitude has no signed
    // form. For VT_I1, -(-128 + 1) + 1 = 128, so -128 passes and -129 does not.
    uint64_t lowMagnitude = range->low < 0 ? static_cast<uint64_t>(-(range->low + 1)) + 1 : 0;
    if ((negative && magnitude > lowMagnitude) || (!negative && magnitude > range->high)) {
        return Refuse(DISP_E_OVERFLOW,
                      "out of range: " + std::string(shown) + " (" + RangeText(*range) + ")",
                      value);
    }
    // The lowest value is taken from the table as it is: for VT_I8 its magnitude, 2^63, does not
    // fit int64_t and cannot be negated there. The unsigned types store `magnitude` and do not use
    // this.
    int64_t signedValue =
        negative ? (magnitude == lowMagnitude && range->low < 0 ? range->low
                                                                : -static_cast<int64_t>(magnitude))
                 : static_cast<int64_t>(magnitude);
    value.vt = type;
    switch (type) {
    case VT_I1:
        value.cVal = static_cast<CHAR>(signedValue);
        break;
    case VT_UI1:
        value.bVal = static_cast<BYTE>(magnitude);
        break;
    case VT_I2:
        value.iVal = static_cast<SHORT>(signedValue);
        break;
    case VT_UI2:
        value.uiVal = static_cast<USHORT>(magnitude);
        break;
    case VT_I4:
        value.lVal = static_cast<LONG>(signedValue);
        break;
    case VT_INT:
        value.intVal = static_cast<INT>(signedValue);
        break;
    case VT_UI4:
        value.ulVal = static_cast<ULONG>(magnitude);
        break;
    case VT_UINT:
        value.uintVal = static_cast<UINT>(magnitude);
        break;
    case VT_I8:
        value.llVal = signedValue;
        break;
    default: // VT_UI8
        value.ullVal = magnitude;
        break;
    }
    return {};
}

bool IsNumeric(VARTYPE type)
{
    return type == VT_R4 || type == VT_R8 || IntegerRangeOf(type) != nullptr;
}

// On success `value` owns the new string, and the caller frees it with VariantClear.
ValueInput TextToBstr(std::string_view text, VARIANT &value)
{
    VariantInit(&value);
    if (!IsValidUtf8(text)) {
        return Refuse(DISP_E_TYPEMISMATCH, "not valid UTF-8 text: " + QuoteInput(text), value);
    }
    std::u16string wide = ToUtf16(text);
    // The length is passed, so a NUL within `wide` is kept and does not cut the string short.
    BSTR bstr = SysAllocStringLen(ToOle(wide.data()), static_cast<UINT>(wide.size()));
    if (bstr == nullptr) {
        return Refuse(E_OUTOFMEMORY, "out of memory", value);
    }
    value.vt = VT_BSTR;
    value.bstrVal = bstr;
    return {};
}

ValueInput BoolToValue(bool on, VARIANT &value)
{
    VariantInit(&value);
    value.vt = VT_BOOL;
    // VARIANT_TRUE is -1, all bits set, so a C++ true, which converts to 1, is not stored
    // directly.
    value.boolVal = on ? VARIANT_TRUE : VARIANT_FALSE;
    return {};
}

} // namespace

// Keeps a message on one line and readable: bytes outside printable ASCII become escapes, so the
// two UTF-8 bytes C3 A9 show as \xC3\xA9. An input cut at kQuotedMost has its dots after the
// closing quote, apart from the text itself.
std::string QuoteInput(std::string_view text)
{
    std::string quoted = "\"";
    for (char c : text.substr(0, kQuotedMost)) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (c == '\n') {
            quoted += "\\n";
        } else if (c == '\t') {
            quoted += "\\t";
        } else if (c == '\r') {
            quoted += "\\r";
        } else if (byte < 0x20 || byte > 0x7E) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            quoted += hex;
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    if (text.size() > kQuotedMost) {
        quoted += "...";
    }
    return quoted;
}

ValueInput TextToValue(std::string_view text, VARTYPE type, VARIANT &value)
{
    VariantInit(&value);
    if (type == VT_BSTR) {
        return TextToBstr(text, value);
    }
    if (type == VT_BOOL) {
        if (text == "true" || text == "false") {
            return BoolToValue(text == "true", value);
        }
        return Refuse(DISP_E_TYPEMISMATCH,
                      "not a boolean: " + QuoteInput(text) + " (true or false)", value);
    }
    if (!IsNumeric(type)) {
        return Refuse(DISP_E_TYPEMISMATCH,
                      "the item's type (VT " + std::to_string(type) + ") takes no typed value",
                      value);
    }
    bool plain = false;
    // Checked before from_chars, which would accept "inf", "nan" and a number with other text
    // after it. Past this point the text has at least one digit, so text[0] and body[0] exist.
    if (!FollowsGrammar(text, plain)) {
        return NotANumber(QuoteInput(text), NumberHint(text), value);
    }
    Number number;
    number.negative = text[0] == '-';
    std::string_view body = text;
    if (body[0] == '+' || body[0] == '-') {
        body.remove_prefix(1);
    }
    if (plain) {
        auto [end, error] =
            std::from_chars(body.data(), body.data() + body.size(), number.magnitude);
        number.exact = error == std::errc();
    }
    // from_chars takes no leading '+'; the sign is applied here.
    auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), number.real);
    // 1e999 and 1e-999 both end here. from_chars leaves `real` unchanged then, so it is set to a
    // value that NumberToValue refuses.
    if (error == std::errc::result_out_of_range) {
        // Too large, or too small to tell from zero.
        number.real = std::numeric_limits<double>::infinity();
    } else if (error != std::errc() || end != body.data() + body.size()) {
        return NotANumber(QuoteInput(text), NumberHint(text), value);
    }
    if (number.negative) {
        number.real = -number.real;
    }
    return NumberToValue(number, QuoteInput(text), type, value);
}

// A number is not taken for a boolean, nor a boolean for a number, but a text item takes either in
// its JSON spelling, so 12 becomes "12". A JSON string follows the rules for typed text, so "12"
// suits a numeric item.
ValueInput JsonToValue(const nlohmann::json &json, VARTYPE type, VARIANT &value)
{
    VariantInit(&value);
    if (json.is_string()) {
        return TextToValue(json.get_ref<const std::string &>(), type, value);
    }
    if (!json.is_number() && !json.is_boolean()) {
        return Refuse(E_INVALIDARG, "the value must be a JSON number, boolean or string", value);
    }
    std::string shown = json.dump();
    if (type == VT_BOOL) {
        if (json.is_boolean()) {
            return BoolToValue(json.get<bool>(), value);
        }
        return Refuse(DISP_E_TYPEMISMATCH, "not a boolean: " + shown + " (true or false)", value);
    }
    if (type == VT_BSTR) {
        return TextToBstr(shown, value);
    }
    if (json.is_boolean()) {
        return NotANumber(shown, "a boolean is no number", value);
    }
    Number number;
    // Asked first, because is_number_integer() is true for unsigned numbers too, and
    // get<int64_t>() would wrap those above 2^63 - 1.
    if (json.is_number_unsigned()) {
        number.exact = true;
        number.magnitude = json.get<uint64_t>();
        number.real = static_cast<double>(number.magnitude);
    } else if (json.is_number_integer()) {
        auto integer = json.get<int64_t>();
        number.exact = true;
        number.negative = integer < 0;
        // The same step by 1 as for lowMagnitude: -5 gives -(-4) + 1 = 5, and the least int64_t
        // does not overflow.
        number.magnitude = integer < 0 ? static_cast<uint64_t>(-(integer + 1)) + 1
                                       : static_cast<uint64_t>(integer);
        number.real = static_cast<double>(integer);
    } else {
        // Not exact, even for 3.0. NumberToValue tests whether it is whole, so 3.0 suits an
        // integer item and 3.5 does not.
        number.real = json.get<double>();
        number.negative = number.real < 0;
    }
    if (!IsNumeric(type)) {
        return Refuse(DISP_E_TYPEMISMATCH,
                      "the item's type (VT " + std::to_string(type) + ") takes no typed value",
                      value);
    }
    return NumberToValue(number, shown, type, value);
}

} // namespace quenlor::client
