// UTF-16 text helpers shared by every subsystem.
//
// Text inside the system is UTF-16 (std::u16string); these convert to and
// from UTF-8 at the edges (files, terminals, POSIX paths) and compare names
// ignoring case as the system's name lookups do.
#pragma once

#include <string>
#include <string_view>

namespace quenlor {

// Invalid sequences become U+FFFD.
std::string ToUtf8(std::u16string_view text);
std::u16string ToUtf16(std::string_view utf8);

// Whether `utf8` is well-formed UTF-8 (ToUtf16 replaces nothing in it).
bool IsValidUtf8(std::string_view utf8);

// The two halves of a surrogate pair, which together encode one code point
// above U+FFFF; either one alone is not well-formed UTF-16.
constexpr bool IsHighSurrogate(char32_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}
constexpr bool IsLowSurrogate(char32_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Upper case of one UTF-16 code unit: ASCII and Latin-1 letters; every other
// unit is returned unchanged.
char16_t FoldCase(char16_t c);

// Equal ignoring case (by FoldCase, unit by unit).
bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b);

// The text folded by FoldCase, for use as a key of a case-blind index.
std::u16string FoldedKey(std::u16string_view text);

// The value of one hexadecimal digit of either case, or -1.
constexpr int HexDigitValue(char32_t c)
{
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A' + 10);
    return -1;
}

// Length of a zero-terminated UTF-16 string.
size_t Utf16Length(const char16_t *text);

} // namespace quenlor
