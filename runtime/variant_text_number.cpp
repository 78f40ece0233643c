// Numbers to and from text for VariantChangeType.
#include <charconv>
#include <cmath>
#include <string>

#include "common/text.h"
#include "runtime/variant_text.h"

namespace quenlor::runtime {

namespace {

bool IsBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
}

bool IsDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

char16_t Upper(char16_t c)
{
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// "&H"/"&O" digits at pos; false when there is no digit or too many.
bool ReadRadixDigits(std::u16string_view text, size_t *pos, int radix, uint64_t *value)
{
    uint64_t v = 0;
    size_t start = *pos;
    while (*pos < text.size()) {
        const int d = HexDigitValue(text[*pos]);
        if (d < 0 || d >= radix) {
            break;
        }
        if (v > (UINT64_MAX >> (radix == 16 ? 4 : 3))) {
            return false;
        }
        v = v * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
        ++*pos;
    }
    *value = v;
    return *pos > start;
}

// The hexadecimal or octal value as a signed number of the smallest of 16,
// 32 or 64 bits that holds its bit pattern.
ParsedNumber RadixValue(uint64_t bits, bool negative)
{
    int64_t v;
    if (bits <= 0xFFFF) {
        v = static_cast<int16_t>(static_cast<uint16_t>(bits));
    } else if (bits <= 0xFFFFFFFF) {
        v = static_cast<int32_t>(static_cast<uint32_t>(bits));
    } else {
        v = static_cast<int64_t>(bits);
    }
    ParsedNumber n;
    n.isInteger = true;
    const bool valueNegative = v < 0;
    n.magnitude = valueNegative ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    n.negative = valueNegative != negative && n.magnitude != 0;
    return n;
}

} // namespace

ParseResult ParseNumber(std::u16string_view text, ParsedNumber *out)
{
    size_t pos = 0;
    const size_t end = text.size();
    while (pos < end && IsBlank(text[pos])) {
        ++pos;
    }
    bool negative = false;
    bool signSeen = false;
    bool parens = false;
    if (pos < end && (text[pos] == u'+' || text[pos] == u'-')) {
        negative = text[pos] == u'-';
        signSeen = true;
        ++pos;
    } else if (pos < end && text[pos] == u'(') {
        parens = true;
        negative = true;
        ++pos;
    }

    bool isRadix = false;
    uint64_t radixBits = 0;
    std::string digits; // integer digits, then "." and fraction digits
    bool hasFraction = false;
    bool sawDigit = false;
    int64_t exponent = 0;
    bool hasExponent = false;
    if (pos + 1 < end && text[pos] == u'&' &&
        (Upper(text[pos + 1]) == u'H' || Upper(text[pos + 1]) == u'O')) {
        const int radix = Upper(text[pos + 1]) == u'H' ? 16 : 8;
        pos += 2;
        if (!ReadRadixDigits(text, &pos, radix, &radixBits)) {
            return pos < end && HexDigitValue(text[pos]) >= 0 && HexDigitValue(text[pos]) < radix
                       ? ParseResult::kOverflow
                       : ParseResult::kMismatch;
        }
        isRadix = true;
    } else {
        while (pos < end) {
            const char16_t c = text[pos];
            if (IsDigit(c)) {
                digits.push_back(static_cast<char>(c));
                sawDigit = true;
            } else if (c == u',' && sawDigit && !hasFraction) {
                // Thousands separators are not checked for their grouping.
            } else if (c == u'.' && !hasFraction) {
                hasFraction = true;
                digits.push_back('.');
            } else {
                break;
            }
            ++pos;
        }
        if (!sawDigit) {
            return ParseResult::kMismatch;
        }
        if (pos < end && (text[pos] == u'e' || text[pos] == u'E')) {
            size_t p = pos + 1;
            bool expNegative = false;
            if (p < end && (text[p] == u'+' || text[p] == u'-')) {
                expNegative = text[p] == u'-';
                ++p;
            }
            if (p < end && IsDigit(text[p])) {
                while (p < end && IsDigit(text[p])) {
                    if (exponent < 100000) {
                        exponent = exponent * 10 + (text[p] - u'0');
                    }
                    ++p;
                }
                exponent = expNegative ? -exponent : exponent;
                hasExponent = true;
                pos = p;
            } else {
                return ParseResult::kMismatch;
            }
        }
    }

    if (!signSeen && !parens && pos < end && (text[pos] == u'+' || text[pos] == u'-')) {
        negative = text[pos] == u'-';
        ++pos;
    }
    while (pos < end && IsBlank(text[pos])) {
        ++pos;
    }
    if (parens) {
        if (pos >= end || text[pos] != u')') {
            return ParseResult::kMismatch;
        }
        ++pos;
        while (pos < end && IsBlank(text[pos])) {
            ++pos;
        }
    }
    if (pos != end) {
        return ParseResult::kMismatch;
    }

    if (isRadix) {
        *out = RadixValue(radixBits, negative);
        return ParseResult::kOk;
    }

    ParsedNumber n;
    n.negative = negative;
    if (!hasFraction && !hasExponent) {
        uint64_t v = 0;
        bool fits = true;
        for (char d : digits) {
            if (__builtin_mul_overflow(v, uint64_t{10}, &v) ||
                __builtin_add_overflow(v, static_cast<uint64_t>(d - '0'), &v)) {
                fits = false;
                break;
            }
        }
        if (fits) {
            n.isInteger = true;
            n.magnitude = v;
            n.negative = negative && v != 0;
            *out = n;
            return ParseResult::kOk;
        }
    }

    std::string number = digits;
    if (number == ".") {
        return ParseResult::kMismatch;
    }
    if (hasExponent) {
        number += 'e';
        number += std::to_string(exponent);
    }
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Out of range either way: decide by the decimal magnitude.
        const size_t point = digits.find('.');
        const std::string integerPart = digits.substr(0, point);
        const size_t firstNonZero = integerPart.find_first_not_of('0');
        int64_t magnitude;
        if (firstNonZero != std::string::npos) {
            magnitude = static_cast<int64_t>(integerPart.size() - firstNonZero) + exponent;
        } else {
            const std::string fraction = point == std::string::npos ? "" : digits.substr(point + 1);
            const size_t lead = fraction.find_first_not_of('0');
            magnitude = exponent - static_cast<int64_t>(lead == std::string::npos ? 0 : lead);
        }
        if (magnitude > 0) {
            return ParseResult::kOverflow;
        }
        value = 0.0;
    } else if (ec != std::errc() || ptr != number.data() + number.size()) {
        return ParseResult::kMismatch;
    }
    n.real = negative ? -value : value;
    *out = n;
    return ParseResult::kOk;
}

bool ParseBoolWord(std::u16string_view text, bool *value)
{
    auto equalsWord = [&](std::u16string_view word) {
        if (text.size() != word.size()) {
            return false;
        }
        for (size_t i = 0; i < word.size(); ++i) {
            if (Upper(text[i]) != Upper(word[i])) {
                return false;
            }
        }
        return true;
    };
    if (equalsWord(u"True")) {
        *value = true;
        return true;
    }
    if (equalsWord(u"False")) {
        *value = false;
        return true;
    }
    return false;
}

std::u16string FormatReal(double value, int digits)
{
    if (std::isnan(value)) {
        return u"-1.#IND";
    }
    if (std::isinf(value)) {
        return value > 0 ? u"1.#INF" : u"-1.#INF";
    }
    if (value == 0.0) {
        return u"0"; // negative zero too
    }
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits);
    std::u16string text;
    for (const char *p = buffer; p != result.ptr; ++p) {
        text.push_back(*p == 'e' ? u'E' : static_cast<char16_t>(*p));
    }
    return text;
}

std::u16string FormatInteger(int64_t value)
{
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::u16string(buffer, result.ptr);
}

std::u16string FormatUnsigned(uint64_t value)
{
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::u16string(buffer, result.ptr);
}

} // namespace quenlor::runtime
