// The UTF-8/UTF-16 conversions, their replacement of bad sequences, and the
// case-blind comparison of names.
#include <gtest/gtest.h>

#include <string>

#include "common/text.h"

namespace quenlor {
namespace {

TEST(Text, Utf8ToUtf16ReplacesEachBadSequenceOnce)
{
    struct Case {
        const char *name;
        std::string utf8;
        std::u16string utf16;
        bool valid;
    } cases[] = {
        {"ascii", "COM1:", u"COM1:", true},
        {"two bytes", "\xC3\xBC", u"\u00FC", true},
        {"three bytes", "\xE2\x82\xAC", u"\u20AC", true},
        {"four bytes make a pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00", true},
        {"highest code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF", true},
        {"U+FFFD itself", "\xEF\xBF\xBD", u"\uFFFD", true},
        {"embedded NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3), true},
        {"lone continuation", "a\x80z", u"a\uFFFDz", false},
        {"bad lead byte", "\xFF", u"\uFFFD", false},
        {"truncated at the end", "x\xE2\x82", u"x\uFFFD", false},
        {"truncated before ASCII", "\xE2\x82x", u"\uFFFDx", false},
        {"overlong slash", "\xC0\xAF", u"\uFFFD", false},
        {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD", false},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ToUtf16(c.utf8), c.utf16) << c.name;
        EXPECT_EQ(IsValidUtf8(c.utf8), c.valid) << c.name;
        if (c.valid) {
            EXPECT_EQ(ToUtf8(c.utf16), c.utf8) << c.name;
        }
    }
}

TEST(Text, Utf16ToUtf8JoinsPairsAndReplacesLoneHalves)
{
    struct Case {
        const char *name;
        std::u16string utf16;
        std::string utf8;
    } cases[] = {
        {"pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {"lone high at the end", u"a\xD800", "a\xEF\xBF\xBD"},
        {"lone low", u"\xDC00z", "\xEF\xBF\xBDz"},
        {"two highs then a low", u"\xD800\xD800\xDC00", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
        {"reversed pair", u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"last before surrogates", u"\uD7FF", "\xED\x9F\xBF"},
        {"first after surrogates", u"\uE000", "\xEE\x80\x80"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ToUtf8(c.utf16), c.utf8) << c.name;
    }
    EXPECT_TRUE(IsHighSurrogate(0xD800) && IsHighSurrogate(0xDBFF) && !IsHighSurrogate(0xDC00));
    EXPECT_TRUE(IsLowSurrogate(0xDC00) && IsLowSurrogate(0xDFFF) && !IsLowSurrogate(0xE000));
}

TEST(Text, NamesCompareIgnoringAsciiAndLatin1CaseOnly)
{
    struct Case {
        std::u16string a, b;
        bool equal;
    } cases[] = {
        {u"Software", u"SOFTWARE", true},
        {u"stra\u00dfe", u"STRA\u00dfE", true}, // sharp s has no upper case here
        {u"\u00e9t\u00e9", u"\u00c9T\u00c9", true},
        {u"\u00fe", u"\u00de", true},  // thorn
        {u"\u00f7", u"\u00d7", false}, // division and multiplication signs
        {u"\u00ff", u"\u0178", false}, // y with diaeresis folds outside Latin-1
        {u"\u03b1", u"\u0391", false}, // Greek is left alone
        {u"[", u"{", false},           // 0x5B and 0x7B differ by 0x20 too
        {u"abc", u"abcd", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.equal) << ToUtf8(c.a) << " / " << ToUtf8(c.b);
        EXPECT_EQ(FoldedKey(c.a) == FoldedKey(c.b), c.equal) << ToUtf8(c.a);
    }
    EXPECT_EQ(FoldedKey(u"Ports\u00e4"), u"PORTS\u00c4");
}

TEST(Text, HexDigitsOfEitherCase)
{
    const std::u16string digits = u"0123456789abcdefABCDEF";
    const int values[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                          11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (size_t i = 0; i < digits.size(); ++i) {
        EXPECT_EQ(HexDigitValue(digits[i]), values[i]) << i;
    }
    for (char32_t c : {U'/', U':', U'@', U'G', U'`', U'g', U'\uFF10', char32_t(0xFFFFFF30)}) {
        EXPECT_EQ(HexDigitValue(c), -1) << static_cast<unsigned>(c);
    }
    EXPECT_EQ(HexDigitValue(static_cast<char>(0xB0)), -1); // a signed char
    EXPECT_EQ(Utf16Length(u"COM1"), 4u);
    EXPECT_EQ(Utf16Length(u""), 0u);
}

} // namespace
} // namespace quenlor
