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

// What the scan of a number's text found.
struct NumberText {
    bool negative = false;
    bool isRadix = false;
    uint64_t radixBits = 0;
    std::string digits; // integer digits, then "." and fraction digits
    bool hasFraction = false;
    int64_t exponent = 0;
    bool hasExponent = false;
};

// Reads the text of a number from left to right, one step for each part.
class NumberScanner {
public:
    explicit NumberScanner(std::u16string_view text) : text_(text) {}

    // What may stand before the digits, in any order and with blanks
    // between: a plus, a minus, an opening parenthesis (both make the number
    // negative) and the currency symbol, each at most once.
    void ReadLead(NumberText &number)
    {
        for (;;) {
            if (pos_ < text_.size() && IsBlank(text_[pos_])) {
                ++pos_;
            } else if (!plusSeen_ && Next(u'+')) {
                plusSeen_ = true;
            } else if (!minusSeen_ && Next(u'-')) {
                minusSeen_ = true;
                number.negative = true;
            } else if (!parens_ && Next(u'(')) {
                parens_ = true;
                number.negative = true;
            } else if (!currencyLeads_ && Next(kCurrency)) {
                currencyLeads_ = true;
            } else {
                return;
            }
        }
    }

    // A hexadecimal or octal number takes no currency symbol.
    bool CurrencyLeads() const { return currencyLeads_; }

    // The radix of an "&H" or "&O" prefix at the current place, or 0.
    int RadixPrefix() const
    {
        if (pos_ + 1 >= text_.size() || text_[pos_] != u'&') {
            return 0;
        }
        const char16_t letter = Upper(text_[pos_ + 1]);
        return letter == u'H' ? 16 : letter == u'O' ? 8 : 0;
    }

    ParseResult ReadRadixNumber(int radix, NumberText &number)
    {
        pos_ += 2;
        if (!ReadRadixDigits(text_, &pos_, radix, &number.radixBits)) {
            // Digits that do not fit are an overflow; no digit is no number.
            const int d = pos_ < text_.size() ? HexDigitValue(text_[pos_]) : -1;
            return d >= 0 && d < radix ? ParseResult::kOverflow : ParseResult::kMismatch;
        }
        number.isRadix = true;
        return ParseResult::kOk;
    }

    // Integer digits with thousands separators, a fraction, an exponent
    // (none after a leading currency symbol: an amount has no exponent).
    ParseResult ReadDecimalNumber(NumberText &number)
    {
        bool sawDigit = false;
        for (; pos_ < text_.size(); ++pos_) {
            const char16_t c = text_[pos_];
            if (IsDigit(c)) {
                number.digits.push_back(static_cast<char>(c));
                sawDigit = true;
            } else if (c == u',' && sawDigit && !number.hasFraction) {
                // Thousands separators are not checked for their grouping.
            } else if (c == u'.' && !number.hasFraction) {
                number.hasFraction = true;
                number.digits.push_back('.');
            } else {
                break;
            }
        }
        if (!sawDigit) {
            return ParseResult::kMismatch;
        }
        if (currencyLeads_) {
            return ParseResult::kOk;
        }
        return ReadExponent(number) ? ParseResult::kOk : ParseResult::kMismatch;
    }

    // What may follow the digits, in any order, each as often as it comes:
    // blanks, a plus, a minus unless one led (it makes the number negative),
    // the closing parenthesis once one opened (one at least is needed), and
    // after a decimal number the currency symbol. Nothing else may follow.
    bool ReadTail(NumberText &number, bool decimal)
    {
        bool closed = false;
        for (;;) {
            if (pos_ < text_.size() && IsBlank(text_[pos_])) {
                ++pos_;
            } else if (Next(u'+')) {
            } else if (!minusSeen_ && Next(u'-')) {
                number.negative = true;
            } else if (parens_ && Next(u')')) {
                closed = true;
            } else if (decimal && Next(kCurrency)) {
            } else {
                break;
            }
        }
        return pos_ == text_.size() && closed == parens_;
    }

private:
    bool Next(char16_t c)
    {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // An "E" must be followed by an optionally signed exponent.
    bool ReadExponent(NumberText &number)
    {
        if (pos_ >= text_.size() || Upper(text_[pos_]) != u'E') {
            return true;
        }
        size_t p = pos_ + 1;
        bool negative = false;
        if (p < text_.size() && (text_[p] == u'+' || text_[p] == u'-')) {
            negative = text_[p] == u'-';
            ++p;
        }
        if (p >= text_.size() || !IsDigit(text_[p])) {
            return false;
        }
        int64_t exponent = 0;
        for (; p < text_.size() && IsDigit(text_[p]); ++p) {
            if (exponent < 100000) {
                exponent = exponent * 10 + (text_[p] - u'0');
            }
        }
        number.exponent = negative ? -exponent : exponent;
        number.hasExponent = true;
        pos_ = p;
        return true;
    }

    // The en-US currency symbol, which numbers in text may carry.
    static constexpr char16_t kCurrency = u'$';

    std::u16string_view text_;
    size_t pos_ = 0;
    bool plusSeen_ = false;
    bool minusSeen_ = false;
    bool parens_ = false;
    bool currencyLeads_ = false;
};

// The digits as an exact integer; false when they do not fit in 64 bits.
bool ExactInteger(const NumberText &number, ParsedNumber *out)
{
    uint64_t v = 0;
    for (char d : number.digits) {
        if (__builtin_mul_overflow(v, uint64_t{10}, &v) ||
            __builtin_add_overflow(v, static_cast<uint64_t>(d - '0'), &v)) {
            return false;
        }
    }
    *out = ParsedNumber{};
    out->isInteger = true;
    out->magnitude = v;
    out->negative = number.negative && v != 0;
    return true;
}

// The decimal exponent of the leading digit, for a number that is out of
// the range of a double either way.
int64_t DecimalMagnitude(const NumberText &number)
{
    const size_t point = number.digits.find('.');
    const std::string integerPart = number.digits.substr(0, point);
    const size_t firstNonZero = integerPart.find_first_not_of('0');
    if (firstNonZero != std::string::npos) {
        return static_cast<int64_t>(integerPart.size() - firstNonZero) + number.exponent;
    }
    const std::string fraction = point == std::string::npos ? "" : number.digits.substr(point + 1);
    const size_t lead = fraction.find_first_not_of('0');
    return number.exponent - static_cast<int64_t>(lead == std::string::npos ? 0 : lead);
}

// The number as a double: too large overflows, too small is zero.
ParseResult RealValue(const NumberText &number, ParsedNumber *out)
{
    std::string text = number.digits;
    if (text == ".") {
        return ParseResult::kMismatch;
    }
    if (number.hasExponent) {
        text += 'e';
        text += std::to_string(number.exponent);
    }
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) {
        if (DecimalMagnitude(number) > 0) {
            return ParseResult::kOverflow;
        }
        value = 0.0;
    } else if (ec != std::errc() || ptr != text.data() + text.size()) {
        return ParseResult::kMismatch;
    }
    *out = ParsedNumber{};
    out->negative = number.negative;
    out->real = number.negative ? -value : value;
    return ParseResult::kOk;
}

} // namespace

ParseResult ParseNumber(std::u16string_view text, ParsedNumber *out)
{
    NumberScanner scanner(text);
    NumberText number;
    scanner.ReadLead(number);
    const int radix = scanner.RadixPrefix();
    if (radix != 0 && scanner.CurrencyLeads()) {
        return ParseResult::kMismatch;
    }
    const ParseResult read =
        radix != 0 ? scanner.ReadRadixNumber(radix, number) : scanner.ReadDecimalNumber(number);
    if (read != ParseResult::kOk) {
        return read;
    }
    if (!scanner.ReadTail(number, radix == 0)) {
        return ParseResult::kMismatch;
    }
    if (number.isRadix) {
        *out = RadixValue(number.radixBits, number.negative);
        return ParseResult::kOk;
    }
    // A negative zero keeps its sign: it is read as a double.
    const bool negativeZero =
        number.negative && number.digits.find_first_not_of("0.") == std::string::npos;
    if (!number.hasFraction && !number.hasExponent && !negativeZero &&
        ExactInteger(number, out)) {
        return ParseResult::kOk;
    }
    return RealValue(number, out);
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
