// One table of VariantChangeTypeEx cases, built twice: against our runtime
// on Linux and against the system's oleaut32 on Windows (run under Wine).
// Each build prints one line per case: its name, the result code and the
// converted value, the same text on both sides when they agree.
//
//   variant_table                       prints the table's results
//   variant_table --check OTHER KNOWN   compares them with OTHER (the
//       other side's output) and the list KNOWN of differences; exit
//       status 0 when exactly the listed cases differ
//
// KNOWN has one line per case that differs: its name, a tab, and which side
// follows Windows and why. Blank lines and lines starting with # are
// ignored. Conversions run in the en-US locale (0x409) on both sides.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/com_api.h"

namespace {

constexpr LCID kEnglishUs = 0x409;

struct Case {
    const char *name;
    VARTYPE from;
    double number;    // the source value of a numeric or boolean source
    const char *text; // the source value of a BSTR source
    VARTYPE to;
};

// clang-format off
const Case kCases[] = {
    {"empty-to-i2", VT_EMPTY, 0, nullptr, VT_I2},
    {"empty-to-r8", VT_EMPTY, 0, nullptr, VT_R8},
    {"empty-to-bool", VT_EMPTY, 0, nullptr, VT_BOOL},
    {"empty-to-bstr", VT_EMPTY, 0, nullptr, VT_BSTR},
    {"null-to-i2", VT_NULL, 0, nullptr, VT_I2},
    {"null-to-bstr", VT_NULL, 0, nullptr, VT_BSTR},
    {"r8-12.5-to-i2", VT_R8, 12.5, nullptr, VT_I2},
    {"r8-13.5-to-i2", VT_R8, 13.5, nullptr, VT_I2},
    {"r8-12.6-to-i4", VT_R8, 12.6, nullptr, VT_I4},
    {"r8--2.5-to-i4", VT_R8, -2.5, nullptr, VT_I4},
    {"r8-0.5-to-i2", VT_R8, 0.5, nullptr, VT_I2},
    {"r8--0.5-to-i2", VT_R8, -0.5, nullptr, VT_I2},
    {"r4-2.5-to-i2", VT_R4, 2.5, nullptr, VT_I2},
    {"r8-40000-to-i2", VT_R8, 40000, nullptr, VT_I2},
    {"r8-32767.5-to-i2", VT_R8, 32767.5, nullptr, VT_I2},
    {"r8-255.5-to-ui1", VT_R8, 255.5, nullptr, VT_UI1},
    {"r8--1-to-ui2", VT_R8, -1, nullptr, VT_UI2},
    {"i4-70000-to-i2", VT_I4, 70000, nullptr, VT_I2},
    {"i2--1-to-ui1", VT_I2, -1, nullptr, VT_UI1},
    {"r8-0.1-to-bstr", VT_R8, 0.1, nullptr, VT_BSTR},
    {"r8-third-to-bstr", VT_R8, 1.0 / 3.0, nullptr, VT_BSTR},
    {"r8-1e20-to-bstr", VT_R8, 1e20, nullptr, VT_BSTR},
    {"r8-1e-5-to-bstr", VT_R8, 1e-5, nullptr, VT_BSTR},
    {"r8-123456789012345678-to-bstr", VT_R8, 123456789012345678.0, nullptr, VT_BSTR},
    {"r8--0-to-bstr", VT_R8, -0.0, nullptr, VT_BSTR},
    {"r4-0.1-to-bstr", VT_R4, 0.1, nullptr, VT_BSTR},
    {"r4-0.1-to-r8", VT_R4, 0.1, nullptr, VT_R8},
    {"r4-1e10-to-bstr", VT_R4, 1e10, nullptr, VT_BSTR},
    {"bool-true-to-bstr", VT_BOOL, -1, nullptr, VT_BSTR},
    {"bool-true-to-i2", VT_BOOL, -1, nullptr, VT_I2},
    {"bool-true-to-ui2", VT_BOOL, -1, nullptr, VT_UI2},
    {"bool-true-to-ui1", VT_BOOL, -1, nullptr, VT_UI1},
    {"bool-true-to-r8", VT_BOOL, -1, nullptr, VT_R8},
    {"bool-false-to-bstr", VT_BOOL, 0, nullptr, VT_BSTR},
    {"r8-2.5-to-bool", VT_R8, 2.5, nullptr, VT_BOOL},
    {"i2--5-to-bool", VT_I2, -5, nullptr, VT_BOOL},
    {"ui1-200-to-i2", VT_UI1, 200, nullptr, VT_I2},
    {"ui1-200-to-bstr", VT_UI1, 200, nullptr, VT_BSTR},
    {"ui2-65535-to-i2", VT_UI2, 65535, nullptr, VT_I2},
    {"i2--1-to-ui2", VT_I2, -1, nullptr, VT_UI2},
    {"ui2-40000-to-i4", VT_UI2, 40000, nullptr, VT_I4},
    {"ui2-32768-to-i2", VT_UI2, 32768, nullptr, VT_I2},
    {"ui2-32767-to-i2", VT_UI2, 32767, nullptr, VT_I2},
    {"i2--32768-to-ui2", VT_I2, -32768, nullptr, VT_UI2},
    {"i2-5-to-ui2", VT_I2, 5, nullptr, VT_UI2},
    {"ui1-200-to-i1", VT_UI1, 200, nullptr, VT_I1},
    {"i1--1-to-ui1", VT_I1, -1, nullptr, VT_UI1},
    {"ui4-4294967295-to-i4", VT_UI4, 4294967295.0, nullptr, VT_I4},
    {"i4--1-to-ui4", VT_I4, -1, nullptr, VT_UI4},
    {"ui2-65535-to-i1", VT_UI2, 65535, nullptr, VT_I1},
    {"i2--1-to-ui4", VT_I2, -1, nullptr, VT_UI4},
    {"ui4-65535-to-i2", VT_UI4, 65535, nullptr, VT_I2},
    {"i4--1-to-ui2", VT_I4, -1, nullptr, VT_UI2},
    {"ui2-65535-to-bool", VT_UI2, 65535, nullptr, VT_BOOL},
    {"i8--1-to-ui8", VT_I8, -1, nullptr, VT_UI8},
    {"ui8-2^63-to-i8", VT_UI8, 9223372036854775808.0, nullptr, VT_I8},
    {"i4--1-to-uint", VT_I4, -1, nullptr, VT_UINT},
    {"i2--1-to-i1", VT_I2, -1, nullptr, VT_I1},
    {"bstr-12-to-i2", VT_BSTR, 0, "12", VT_I2},
    {"bstr-spaced-12.5-to-i4", VT_BSTR, 0, " 12.5 ", VT_I4},
    {"bstr-1,000-to-i4", VT_BSTR, 0, "1,000", VT_I4},
    {"bstr-1e3-to-i2", VT_BSTR, 0, "1e3", VT_I2},
    {"bstr-&H10-to-i4", VT_BSTR, 0, "&H10", VT_I4},
    {"bstr-1.5-to-i2", VT_BSTR, 0, "1.5", VT_I2},
    {"bstr-2.5-to-i2", VT_BSTR, 0, "2.5", VT_I2},
    {"bstr-32768-to-i2", VT_BSTR, 0, "32768", VT_I2},
    {"bstr--32768-to-i2", VT_BSTR, 0, "-32768", VT_I2},
    {"bstr-abc-to-i2", VT_BSTR, 0, "abc", VT_I2},
    {"bstr-empty-to-i2", VT_BSTR, 0, "", VT_I2},
    {"bstr-empty-to-bool", VT_BSTR, 0, "", VT_BOOL},
    {"bstr-space-to-i2", VT_BSTR, 0, " ", VT_I2},
    {"bstr-0x10-to-i4", VT_BSTR, 0, "0x10", VT_I4},
    {"bstr-True-to-bool", VT_BSTR, 0, "True", VT_BOOL},
    {"bstr-false-to-bool", VT_BSTR, 0, "false", VT_BOOL},
    {"bstr-1-to-bool", VT_BSTR, 0, "1", VT_BOOL},
    {"bstr--0-to-r4", VT_BSTR, 0, "-0", VT_R4},
    {"bstr--0-to-r8", VT_BSTR, 0, "-0", VT_R8},
    {"bstr--0.0-to-r8", VT_BSTR, 0, "-0.0", VT_R8},
    {"bstr--0e5-to-r8", VT_BSTR, 0, "-0e5", VT_R8},
    {"bstr-spaced--0-to-r8", VT_BSTR, 0, " -0 ", VT_R8},
    {"bstr--0-to-i2", VT_BSTR, 0, "-0", VT_I2},
    {"bstr--0-to-date", VT_BSTR, 0, "-0", VT_DATE},
    {"bstr-(0)-to-r8", VT_BSTR, 0, "(0)", VT_R8},
    {"bstr-0--to-r8", VT_BSTR, 0, "0-", VT_R8},
    {"bstr-1e400-to-r8", VT_BSTR, 0, "1e400", VT_R8},
    {"bstr-0.1-to-r4", VT_BSTR, 0, "0.1", VT_R4},
    {"bstr-$12-to-i2", VT_BSTR, 0, "$12", VT_I2},
    {"bstr-$12.5-to-r8", VT_BSTR, 0, "$12.5", VT_R8},
    {"bstr--$12-to-i2", VT_BSTR, 0, "-$12", VT_I2},
    {"bstr-$-12-to-i2", VT_BSTR, 0, "$-12", VT_I2},
    {"bstr-($12)-to-i2", VT_BSTR, 0, "($12)", VT_I2},
    {"bstr-$1,000-to-i4", VT_BSTR, 0, "$1,000", VT_I4},
    {"bstr-12$-to-i2", VT_BSTR, 0, "12$", VT_I2},
    {"bstr-$-space-12-to-i2", VT_BSTR, 0, "$ 12", VT_I2},
    {"bstr-space-$12-to-i2", VT_BSTR, 0, " $12", VT_I2},
    {"bstr-$-to-i2", VT_BSTR, 0, "$", VT_I2},
    {"bstr-$$12-to-i2", VT_BSTR, 0, "$$12", VT_I2},
    {"bstr-1$2-to-i2", VT_BSTR, 0, "1$2", VT_I2},
    {"bstr-$12-to-bool", VT_BSTR, 0, "$12", VT_BOOL},
    {"bstr-$0-to-r8", VT_BSTR, 0, "$0", VT_R8},
    {"bstr-$&H10-to-i4", VT_BSTR, 0, "$&H10", VT_I4},
    {"bstr-12-space-$-to-i2", VT_BSTR, 0, "12 $", VT_I2},
    {"bstr-$12--to-i2", VT_BSTR, 0, "$12-", VT_I2},
    {"bstr-12$--to-i2", VT_BSTR, 0, "12$-", VT_I2},
    {"bstr-12-$-to-i2", VT_BSTR, 0, "12-$", VT_I2},
    {"bstr-+$12-to-i2", VT_BSTR, 0, "+$12", VT_I2},
    {"bstr-$+12-to-i2", VT_BSTR, 0, "$+12", VT_I2},
    {"bstr-$(12)-to-i2", VT_BSTR, 0, "$(12)", VT_I2},
    {"bstr-(12$)-to-i2", VT_BSTR, 0, "(12$)", VT_I2},
    {"bstr-(12)$-to-i2", VT_BSTR, 0, "(12)$", VT_I2},
    {"bstr-$12-space-to-i2", VT_BSTR, 0, "$12 ", VT_I2},
    {"bstr-$12$-to-i2", VT_BSTR, 0, "$12$", VT_I2},
    {"bstr-$.5-to-r8", VT_BSTR, 0, "$.5", VT_R8},
    {"bstr-$1e3-to-i2", VT_BSTR, 0, "$1e3", VT_I2},
    {"bstr-1e3$-to-i2", VT_BSTR, 0, "1e3$", VT_I2},
    {"bstr-$-space--12-to-i2", VT_BSTR, 0, "$ -12", VT_I2},
    {"bstr---space-$12-to-i2", VT_BSTR, 0, "- $12", VT_I2},
    {"bstr--space-12-to-i2", VT_BSTR, 0, "- 12", VT_I2},
    {"bstr-+-12-to-i2", VT_BSTR, 0, "+-12", VT_I2},
    {"bstr--+12-to-i2", VT_BSTR, 0, "-+12", VT_I2},
    {"bstr---12-to-i2", VT_BSTR, 0, "--12", VT_I2},
    {"bstr-((12))-to-i2", VT_BSTR, 0, "((12))", VT_I2},
    {"bstr-$-space-$12-to-i2", VT_BSTR, 0, "$ $12", VT_I2},
    {"bstr-12$$-to-i2", VT_BSTR, 0, "12$$", VT_I2},
    {"bstr-12---to-i2", VT_BSTR, 0, "12--", VT_I2},
    {"bstr-12-space---to-i2", VT_BSTR, 0, "12 -", VT_I2},
    {"bstr-(-space-12-space-)-to-i2", VT_BSTR, 0, "( 12 )", VT_I2},
    {"bstr-(-12)-to-i2", VT_BSTR, 0, "(-12)", VT_I2},
    {"bstr--(12)-to-i2", VT_BSTR, 0, "-(12)", VT_I2},
    {"bstr-$1.5e2-to-r8", VT_BSTR, 0, "$1.5e2", VT_R8},
    {"bstr-12$e3-to-i2", VT_BSTR, 0, "12$e3", VT_I2},
    {"bstr-1e3-space-$-to-i2", VT_BSTR, 0, "1e3 $", VT_I2},
    {"bstr--$1e3-to-i2", VT_BSTR, 0, "-$1e3", VT_I2},
    {"bstr-$1,000.5-to-r8", VT_BSTR, 0, "$1,000.5", VT_R8},
    {"bstr-12+-to-i2", VT_BSTR, 0, "12+", VT_I2},
    {"bstr--12--to-i2", VT_BSTR, 0, "-12-", VT_I2},
    {"bstr-12-$-space-to-i2", VT_BSTR, 0, "12$ ", VT_I2},
    {"bstr-12-space-$-space---to-i2", VT_BSTR, 0, "12 $ -", VT_I2},
    {"bstr-$12.-to-r8", VT_BSTR, 0, "$12.", VT_R8},
    {"bstr--$0-to-r8", VT_BSTR, 0, "-$0", VT_R8},
    {"bstr-(12-to-i2", VT_BSTR, 0, "(12", VT_I2},
    {"bstr-12)-to-i2", VT_BSTR, 0, "12)", VT_I2},
    {"bstr-12+--to-i2", VT_BSTR, 0, "12+-", VT_I2},
    {"bstr-12-plus-to-i2", VT_BSTR, 0, "12-+", VT_I2},
    {"bstr-12++-to-i2", VT_BSTR, 0, "12++", VT_I2},
    {"bstr--12+-to-i2", VT_BSTR, 0, "-12+", VT_I2},
    {"bstr-(12))-to-i2", VT_BSTR, 0, "(12))", VT_I2},
    {"bstr-(12)--to-i2", VT_BSTR, 0, "(12)-", VT_I2},
    {"bstr-+12--to-i2", VT_BSTR, 0, "+12-", VT_I2},
    {"bstr-$-$12-to-i2", VT_BSTR, 0, "$-$12", VT_I2},
    {"bstr-(12-space-)-to-i2", VT_BSTR, 0, "(12 )", VT_I2},
    {"bstr-$12e-to-i2", VT_BSTR, 0, "$12e", VT_I2},
    {"bstr-&H10$-to-i4", VT_BSTR, 0, "&H10$", VT_I4},
    {"bstr--&H0-to-r8", VT_BSTR, 0, "-&H0", VT_R8},
    {"bstr--0.0e0-to-r8", VT_BSTR, 0, "-0.0e0", VT_R8},
    {"bstr-+5-to-i2", VT_BSTR, 0, "+5", VT_I2},
    {"bstr-(12)-to-i2", VT_BSTR, 0, "(12)", VT_I2},
    {"bstr-12--to-i2", VT_BSTR, 0, "12-", VT_I2},
    {"bstr-1.5e2-to-ui1", VT_BSTR, 0, "1.5e2", VT_UI1},
    {"r8-1.5-to-date", VT_R8, 1.5, nullptr, VT_DATE},
    {"date-1.5-to-bstr", VT_DATE, 1.5, nullptr, VT_BSTR},
    {"date-0-to-bstr", VT_DATE, 0, nullptr, VT_BSTR},
    {"date-45000.25-to-bstr", VT_DATE, 45000.25, nullptr, VT_BSTR},
    {"date-45000.25-to-i4", VT_DATE, 45000.25, nullptr, VT_I4},
    {"bstr-1/15/2024-to-date", VT_BSTR, 0, "1/15/2024", VT_DATE},
    {"i2-7-to-date", VT_I2, 7, nullptr, VT_DATE},
};
// clang-format on

// The text in double quotes, characters beyond ASCII as \uXXXX.
std::string Utf8(const OLECHAR *text, size_t length)
{
    std::string out(1, '"');
    for (size_t i = 0; i < length; ++i) {
        unsigned c = static_cast<unsigned>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            char escape[16];
            std::snprintf(escape, sizeof escape, "\\u%04X", c);
            out += escape;
        }
    }
    out += '"';
    return out;
}

bool MakeSource(const Case &c, VARIANT &v)
{
    VariantInit(&v);
    v.vt = c.from;
    switch (c.from) {
    case VT_EMPTY:
    case VT_NULL:
        return true;
    case VT_I1:
        v.cVal = static_cast<CHAR>(c.number);
        return true;
    case VT_I2:
        v.iVal = static_cast<SHORT>(c.number);
        return true;
    case VT_I4:
        v.lVal = static_cast<LONG>(c.number);
        return true;
    case VT_UI4:
        v.ulVal = static_cast<ULONG>(c.number);
        return true;
    case VT_I8:
        v.llVal = static_cast<LONGLONG>(c.number);
        return true;
    case VT_UI8:
        v.ullVal = static_cast<ULONGLONG>(c.number);
        return true;
    case VT_UI1:
        v.bVal = static_cast<BYTE>(c.number);
        return true;
    case VT_UI2:
        v.uiVal = static_cast<USHORT>(c.number);
        return true;
    case VT_R4:
        v.fltVal = static_cast<FLOAT>(c.number);
        return true;
    case VT_R8:
        v.dblVal = c.number;
        return true;
    case VT_DATE:
        v.date = c.number;
        return true;
    case VT_BOOL:
        v.boolVal = c.number != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        return true;
    case VT_BSTR: {
        std::vector<OLECHAR> wide(c.text, c.text + std::strlen(c.text));
        v.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
        return v.bstrVal != nullptr;
    }
    default:
        return false;
    }
}

std::string Number(double value)
{
    if (value == 0 && std::signbit(value)) {
        return "-0";
    }
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// "TYPE value"; built with snprintf throughout, since GCC 12 misreads the
// concatenation of a literal and a temporary string as an overlapping copy.
std::string Tagged(const char *type, const std::string &value)
{
    std::vector<char> text(std::strlen(type) + value.size() + 2);
    std::snprintf(text.data(), text.size(), "%s %s", type, value.c_str());
    return text.data();
}

std::string ValueText(const VARIANT &v)
{
    switch (v.vt) {
    case VT_EMPTY:
        return "EMPTY";
    case VT_NULL:
        return "NULL";
    case VT_I1:
        return Tagged("I1", std::to_string(static_cast<int>(v.cVal)));
    case VT_UI4:
        return Tagged("UI4", std::to_string(v.ulVal));
    case VT_UINT:
        return Tagged("UINT", std::to_string(v.uintVal));
    case VT_I8:
        return Tagged("I8", std::to_string(v.llVal));
    case VT_UI8:
        return Tagged("UI8", std::to_string(v.ullVal));
    case VT_I2:
        return Tagged("I2", std::to_string(v.iVal));
    case VT_I4:
        return Tagged("I4", std::to_string(v.lVal));
    case VT_UI1:
        return Tagged("UI1", std::to_string(v.bVal));
    case VT_UI2:
        return Tagged("UI2", std::to_string(v.uiVal));
    case VT_R4:
        return Tagged("R4", Number(v.fltVal));
    case VT_R8:
        return Tagged("R8", Number(v.dblVal));
    case VT_DATE:
        return Tagged("DATE", Number(v.date));
    case VT_BOOL:
        return Tagged("BOOL", std::to_string(v.boolVal));
    case VT_BSTR:
        return Tagged("BSTR", Utf8(v.bstrVal, SysStringLen(v.bstrVal)));
    default:
        return Tagged("VT", std::to_string(v.vt));
    }
}

// name -> "result value" for every case.
std::map<std::string, std::string> RunTable(std::vector<std::string> &order)
{
    std::map<std::string, std::string> results;
    for (const Case &c : kCases) {
        VARIANT source;
        VARIANT result;
        VariantInit(&result);
        std::string line;
        if (!MakeSource(c, source)) {
            line = "cannot make the source";
        } else {
            HRESULT hr = VariantChangeTypeEx(&result, &source, kEnglishUs, 0, c.to);
            char code[16];
            std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
            line = SUCCEEDED(hr) ? Tagged(code, ValueText(result)) : std::string(code);
        }
        VariantClear(&result);
        VariantClear(&source);
        order.push_back(c.name);
        results[c.name] = line;
    }
    return results;
}

// Reads "name<tab>rest" lines; rest is whatever follows the first tab.
bool ReadTable(const char *path, std::map<std::string, std::string> &lines, bool skipComments)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || (skipComments && line[0] == '#')) {
            continue;
        }
        size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            std::fprintf(stderr, "%s: no tab in \"%s\"\n", path, line.c_str());
            return false;
        }
        lines[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return true;
}

int Check(const char *otherPath, const char *knownPath)
{
    std::vector<std::string> order;
    std::map<std::string, std::string> ours = RunTable(order);
    std::map<std::string, std::string> other;
    std::map<std::string, std::string> known;
    if (!ReadTable(otherPath, other, false) || !ReadTable(knownPath, known, true)) {
        return 2;
    }
    int failures = 0;
    for (const std::string &name : order) {
        auto theirs = other.find(name);
        if (theirs == other.end()) {
            std::printf("%s: missing from %s\n", name.c_str(), otherPath);
            ++failures;
            continue;
        }
        bool differs = theirs->second != ours[name];
        auto note = known.find(name);
        if (differs) {
            std::printf("%-32s here %-28s there %s\n", name.c_str(), ours[name].c_str(),
                        theirs->second.c_str());
            if (note == known.end()) {
                std::printf("%-32s ^ not among the known differences\n", "");
                ++failures;
            } else {
                std::printf("%-32s   %s\n", "", note->second.c_str());
            }
        } else if (note != known.end()) {
            std::printf("%-32s listed as a difference, but both give %s\n", name.c_str(),
                        ours[name].c_str());
            ++failures;
        }
    }
    for (const auto &[name, note] : known) {
        if (ours.find(name) == ours.end()) {
            std::printf("%s: listed as a difference, but not in the table\n", name.c_str());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--check") == 0) {
        return Check(argv[2], argv[3]);
    }
    if (argc != 1) {
        std::fprintf(stderr, "usage: %s [--check OTHER KNOWN]\n", argv[0]);
        return 2;
    }
    std::vector<std::string> order;
    std::map<std::string, std::string> results = RunTable(order);
    for (const std::string &name : order) {
        std::printf("%s\t%s\n", name.c_str(), results[name].c_str());
    }
    return 0;
}
