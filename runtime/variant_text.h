// Text forms of numbers and dates for VariantChangeType, in the English-US
// conventions of the system default locale: "." decimal point, ","
// thousands separator, M/D/YYYY dates and 12-hour times. Internal to the
// runtime; pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quenlor::runtime {

// A number read from text: an exact integer when the text was one (and it
// fits), otherwise a double.
struct ParsedNumber {
    bool isInteger = false;
    bool negative = false;
    uint64_t magnitude = 0; // when isInteger
    double real = 0.0;      // when !isInteger
};

enum class ParseResult { kOk, kMismatch, kOverflow };

// Reads a number: surrounding blanks, leading or trailing signs or
// parentheses, the currency symbol "$" before or after a decimal number, ","
// between the digits of the integer part, a fraction, an exponent (not after
// a leading "$"), or "&H"/"&O" hexadecimal and octal (which read as 16-bit values
// when they fit in 16 bits, as 32-bit ones when they fit in 32, so "&HFFFF"
// is -1).
ParseResult ParseNumber(std::u16string_view text, ParsedNumber *out);

// "True" or "False" in any case.
bool ParseBoolWord(std::u16string_view text, bool *value);

// Shortest text with at most `digits` significant digits, exponent form
// "1E+20" beyond them or below 1E-4.
std::u16string FormatReal(double value, int digits);
std::u16string FormatInteger(int64_t value);
std::u16string FormatUnsigned(uint64_t value);

// US short form "12/22/2026 5:04:33 PM"; false for a date out of range.
bool FormatDate(double date, std::u16string *text);
// Reads that form, a date alone, a time alone (12- or 24-hour), or an ISO
// date "2026-12-22"; two-digit years below 30 are 20xx.
bool ParseDate(std::u16string_view text, double *date);

} // namespace quenlor::runtime
