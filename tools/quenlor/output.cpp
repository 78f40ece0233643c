/*
 * Turns VARIANT values, quality words, times and result codes into text or JSON, and writes
 * finished lines to a FILE. ValueJson and ValueText share the number helpers, and ValueText falls
 * back on ValueJson for the integer types; ReadingJson joins value, type, quality and time into
 * one record. The Output methods that print go through Put, which keeps the first write error in
 * outputError. That variable is shared by the whole program, not held per Output, so FinishOutput
 * has to run after the last record: it flushes, then judges the run by it.
 */
#include "tools/quenlor/output.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/com_api.h"
#include "common/olestr.h"
#include "common/opc_da.h"
#include "common/text.h"

namespace quenlor::client {

namespace {

// A code and its text, for tables that are searched from the top. The texts are literals, so the
// pointers stay valid for the whole run.
struct Named {
    unsigned code;
    const char *text;
};

// The OPC codes, which the system's message table does not know.
constexpr Named kOpcErrors[] = {
    {0xC0040001, "the handle is not valid"},
    {0xC0040004, "the value cannot be converted to or from the item's type"},
    {0xC0040005, "the operation is not allowed on a public group"},
    {0xC0040006, "the item's access rights do not allow the operation"},
    {0xC0040007, "the item ID names no item of the server"},
    {0xC0040008, "the item ID is not well formed"},
    {0xC0040009, "the filter is not valid"},
    {0xC004000A, "the access path is not known to the server"},
    {0xC004000B, "the value is out of range"},
    {0xC004000C, "the name is already in use"},
    {0xC0040203, "the property ID is not valid for the item"},
    {0x0004000D, "the server does not support the requested rate"},
    {0x0004000E, "the value was accepted but clamped"},
    {0x0004000F, "the object is still in use"},
};

// Keys have the two low bits, the limit bits, clear, because QualityText masks them off before it
// compares; a key with one of them set would never match.
constexpr Named kQualities[] = {
    {0x00, "bad"},
    {0x04, "bad: configuration error"},
    {0x08, "bad: not connected"},
    {0x0C, "bad: device failure"},
    {0x10, "bad: sensor failure"},
    {0x14, "bad: last known value"},
    {0x18, "bad: communication failure"},
    {0x1C, "bad: out of service"},
    {0x40, "uncertain"},
    {0x44, "uncertain: last usable value"},
    {0x50, "uncertain: sensor not accurate"},
    {0x54, "uncertain: engineering units exceeded"},
    {0x58, "uncertain: sub-normal"},
    {0xC0, "good"},
    {0xD8, "good: local override"},
};

// Compared with the whole VARTYPE, so a type with a flag such as VT_ARRAY added does not match its
// base type here.
constexpr Named kTypes[] = {
    {VT_EMPTY, "VT_EMPTY"}, {VT_NULL, "VT_NULL"}, {VT_I2, "VT_I2"},     {VT_I4, "VT_I4"},
    {VT_R4, "VT_R4"},       {VT_R8, "VT_R8"},     {VT_DATE, "VT_DATE"}, {VT_BSTR, "VT_BSTR"},
    {VT_BOOL, "VT_BOOL"},   {VT_UI1, "VT_UI1"},   {VT_UI2, "VT_UI2"},   {VT_UI4, "VT_UI4"},
    {VT_I1, "VT_I1"},       {VT_I8, "VT_I8"},     {VT_UI8, "VT_UI8"},   {VT_INT, "VT_INT"},
    {VT_UINT, "VT_UINT"},
};

std::string SystemText(HRESULT hr)
{
    LPWSTR text = nullptr;
    // With ALLOCATE_BUFFER the function stores a pointer to its own buffer in `text`, hence the
    // cast of the pointer's address. IGNORE_INSERTS leaves placeholders such as %1 as they are,
    // since no arguments are passed for them. An unknown code gives length 0, and the result stays
    // empty.
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::string result;
    if (length != 0 && text != nullptr) {
        result = ToUtf8(OleView(text));
        // System messages end in a full stop and a line break, which would spoil the parentheses
        // of ResultText: "Access is denied.\r\n" becomes "access is denied" after this loop and
        // the lower-casing below.
        while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                                   result.back() == ' ' || result.back() == '.')) {
            result.pop_back();
        }
        if (!result.empty() && result[0] >= 'A' && result[0] <= 'Z') {
            result[0] = static_cast<char>(result[0] - 'A' + 'a');
        }
    }
    if (text != nullptr) {
        // The buffer came from the system's local heap, so it goes back there, once its text has
        // been copied into `result`.
        LocalFree(text);
    }
    return result;
}

std::string SystemTimeText(const SYSTEMTIME &st)
{
    char text[64];
    // Prints the fields as they stand, with no time zone conversion; the Z holds only because
    // callers pass UTC.
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", st.wYear, st.wMonth,
                  st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds);
    return text;
}

// A float's shortest decimal form, so that 0.1f prints as 0.1.
double FloatValue(float value)
{
    char text[32];
    double shortest = value;
    // Nine significant digits identify any float, so the loop ends with an exact match at the
    // latest there. 0.1f matches at one digit; 16777216 needs eight, as seven give 16777220. A NaN
    // equals nothing, runs through all nine rounds and comes back as NaN.
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        shortest = std::strtod(text, nullptr);
        if (static_cast<float>(shortest) == value) {
            break;
        }
    }
    return shortest;
}

// The error of the first write to the output that failed; 0 while none has.
int outputError = 0;

void Put(std::FILE *out, const std::string &text)
{
    // Only the first error is kept, as later ones are often just its consequences. EIO stands in
    // when errno is 0, because 0 in outputError means that nothing has failed.
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size() && outputError == 0) {
        outputError = errno != 0 ? errno : EIO;
    }
}

// The shortest form that reads back; whole numbers without a fraction.
std::string NumberText(double value)
{
    // The JSON writer gives 5.0 as "5.0", which is cut to "5" below, while 0.5 stays. A NaN or an
    // infinity comes out as "null", as JSON has no number for it.
    std::string text = nlohmann::ordered_json(value).dump();
    if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) {
        text.resize(text.size() - 2);
    }
    return text;
}

} // namespace

std::string TypeName(VARTYPE type)
{
    for (const Named &named : kTypes) {
        if (named.code == type) {
            return named.text;
        }
    }
    // An array of doubles, VT_ARRAY | VT_R8, is 0x2005 and gives "VT(8197)".
    return "VT(" + std::to_string(type) + ")";
}

std::string QualityText(WORD quality)
{
    for (const Named &named : kQualities) {
        if (named.code == (quality & OPC_STATUS_MASK)) {
            return named.text;
        }
    }
    // A substatus without an entry in the table still gets its main quality: 0x20 gives "bad" and
    // 0x48 "uncertain". 0x80 is none of the three and gives "invalid".
    switch (quality & OPC_QUALITY_MASK) {
    case OPC_QUALITY_GOOD:
        return "good";
    case OPC_QUALITY_UNCERTAIN:
        return "uncertain";
    case OPC_QUALITY_BAD:
        return "bad";
    default:
        return "invalid";
    }
}

std::string QualityHex(WORD quality)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(quality));
    return text;
}

std::string TimeText(const FILETIME &time)
{
    SYSTEMTIME st;
    // Zero is tested first because it would convert without an error, to the year 1601. A time
    // that the system cannot convert gives the same empty text.
    if ((time.dwLowDateTime == 0 && time.dwHighDateTime == 0) ||
        !FileTimeToSystemTime(&time, &st)) {
        return {};
    }
    return SystemTimeText(st);
}

std::string DateText(double date)
{
    SYSTEMTIME st;
    if (!VariantTimeToSystemTime(date, &st)) {
        return {};
    }
    return SystemTimeText(st);
}

std::string ValueText(const VARIANT &value)
{
    switch (value.vt) {
    case VT_EMPTY:
        return "";
    case VT_BOOL:
        return value.boolVal != VARIANT_FALSE ? "true" : "false";
    case VT_BSTR:
        return ToUtf8(OleView(value.bstrVal));
    case VT_DATE:
        return DateText(value.date);
    case VT_R4:
        return NumberText(FloatValue(value.fltVal));
    case VT_R8:
        return NumberText(value.dblVal);
    default:
        break;
    }
    // The integer types end up here, where the dump is plain digits. Strings and dates were
    // handled above because a dump would put them in quotes. Null means a type that ValueJson does
    // not know, shown by its name, such as "(VT_NULL)".
    nlohmann::ordered_json number = ValueJson(value);
    if (!number.is_null()) {
        return number.dump();
    }
    // Built in steps: GCC 12 misreads a literal prepended to a temporary
    // as an overlapping copy.
    std::string text(1, '(');
    text += TypeName(value.vt);
    text += ')';
    return text;
}

std::string DisplayText(const VARIANT &value, int digits)
{
    if (value.vt != VT_R4 && value.vt != VT_R8) {
        return ValueText(value);
    }
    double number = value.vt == VT_R4 ? static_cast<double>(value.fltVal) : value.dblVal;
    if (digits >= 0 && std::isfinite(number)) {
        // The largest double has 309 digits before the point, so with sign and point there is room
        // for 88 decimals; snprintf cuts what goes beyond.
        char text[400];
        std::snprintf(text, sizeof text, "%.*f", digits, number);
        return text;
    }
    if (value.vt == VT_R4) {
        return ValueText(value);
    }
    VARIANT text;
    VariantInit(&text);
    std::string shown;
    // The conversion rounds to 15 digits, so 0.1 + 0.2 shows as 0.3, where ValueText gives
    // 0.30000000000000004. The source is only read, which makes the const_cast harmless.
    if (SUCCEEDED(VariantChangeType(&text, const_cast<VARIANT *>(&value), 0, VT_BSTR))) {
        shown = ToUtf8(OleView(text.bstrVal));
    } else {
        shown = ValueText(value);
    }
    // Frees the BSTR of the conversion, which `shown` has copied by now; after a failed conversion
    // `text` is still empty and there is nothing to free.
    VariantClear(&text);
    return shown;
}

nlohmann::ordered_json ValueJson(const VARIANT &value)
{
    switch (value.vt) {
    case VT_BOOL:
        return value.boolVal != VARIANT_FALSE;
    case VT_I2:
        return value.iVal;
    case VT_I4:
        return value.lVal;
    case VT_UI1:
        return value.bVal;
    case VT_UI2:
        return value.uiVal;
    case VT_I1:
        return static_cast<int>(value.cVal);
    case VT_UI4:
        return value.ulVal;
    case VT_INT:
        return value.intVal;
    case VT_UINT:
        return value.uintVal;
    case VT_I8:
        return static_cast<int64_t>(value.llVal);
    case VT_UI8:
        return static_cast<uint64_t>(value.ullVal);
    case VT_R4:
        // Going through FloatValue writes 0.1f as 0.1 and not as 0.10000000149011612. A value that
        // is not finite becomes null.
        return std::isfinite(value.fltVal) ? nlohmann::ordered_json(FloatValue(value.fltVal))
                                           : nlohmann::ordered_json();
    case VT_R8:
        return std::isfinite(value.dblVal) ? nlohmann::ordered_json(value.dblVal)
                                           : nlohmann::ordered_json();
    case VT_BSTR:
        return ToUtf8(OleView(value.bstrVal));
    case VT_DATE:
        return DateText(value.date);
    default:
        // ValueText relies on this null to recognise the types without a form of their own;
        // VT_EMPTY, VT_NULL and arrays end here.
        return nullptr;
    }
}

nlohmann::ordered_json ReadingJson(const VARIANT &value, WORD quality, const FILETIME &time)
{
    std::string when = TimeText(time);
    // Only the value is withheld for an item never read; the type is still that of the VARIANT
    // passed in.
    return {{"value", IsNeverRead(quality) ? nlohmann::ordered_json() : ValueJson(value)},
            {"type", TypeName(value.vt)},
            {"quality", quality},
            {"quality_text", QualityText(quality)},
            {"timestamp", when.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(when)}};
}

nlohmann::ordered_json ReadingJson(const std::string &item, const VARIANT &value, WORD quality,
                                   const FILETIME &time)
{
    // An ordered_json keeps the order of insertion, so "item" comes first and update appends the
    // other keys behind it.
    nlohmann::ordered_json record = {{"item", item}};
    record.update(ReadingJson(value, quality, time));
    return record;
}

std::string ResultHex(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

std::string ErrorText(HRESULT hr)
{
    // Only S_OK is "done". Other success codes keep their own text, so 0x0004000E tells that the
    // value was clamped.
    if (hr == S_OK) {
        return "done";
    }
    for (const Named &named : kOpcErrors) {
        if (named.code == static_cast<unsigned>(hr)) {
            return named.text;
        }
    }
    std::string text = SystemText(hr);
    return text.empty() ? "unknown error" : text;
}

std::string ResultText(HRESULT hr)
{
    return ResultHex(hr) + " (" + ErrorText(hr) + ")";
}

void ReportFailure(const std::string &what, HRESULT hr)
{
    std::fprintf(stderr, "quenlor: %s failed: %s\n", what.c_str(), ResultText(hr).c_str());
}

void ReportItemFailure(const std::string &item, HRESULT hr)
{
    std::fprintf(stderr, "quenlor: %s: %s\n", item.c_str(), ResultText(hr).c_str());
}

void Output::Text(const std::string &line)
{
    Put(out_, line + '\n');
}

void Output::Raw(const std::string &text)
{
    Put(out_, text);
}

bool Output::Flush()
{
    // fwrite may succeed by just filling the buffer, so a full disk can show up only here. The
    // result covers earlier writes too, not this flush alone.
    if (std::fflush(out_) != 0 && outputError == 0) {
        outputError = errno != 0 ? errno : EIO;
    }
    return outputError == 0;
}

void NoteFailedWrite(int error)
{
    if (outputError == 0) {
        outputError = error != 0 ? error : EIO;
    }
}

bool OutputFailed()
{
    return outputError != 0;
}

bool OutputReaderGone()
{
    // True only if EPIPE was the first error recorded; a broken pipe after another error does not
    // count.
    return outputError == EPIPE;
}

int FinishOutput(int status)
{
    // The format plays no part in flushing, and the result can be ignored because outputError
    // holds it.
    Output(Format::Text, stdout).Flush();
    // Text written past Output (the help of the command line).
    if (outputError == 0 && std::ferror(stdout) != 0) {
        // The stream's flag tells that a write failed but not why, hence the general error.
        outputError = EIO;
    }
    if (outputError == 0) {
        return status;
    }
    if (outputError != EPIPE) {
        std::fprintf(stderr, "quenlor: cannot write the output: %s\n", std::strerror(outputError));
    }
    return 1;
}

void Output::Json(const nlohmann::ordered_json &record)
{
    // -1 keeps the record on one line, and false leaves non-ASCII characters as UTF-8. The replace
    // handler puts U+FFFD for bytes that are not valid UTF-8, where the default handler would
    // throw.
    Put(out_, record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + '\n');
}

void Output::Csv(const std::vector<std::string> &fields)
{
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            line += ',';
        }
        const std::string &field = fields[i];
        if (field.find_first_of(",\"\r\n") == std::string::npos) {
            line += field;
            continue;
        }
        line += '"';
        for (char c : field) {
            // A quote inside a quoted field is doubled: a"b is written as "a""b".
            if (c == '"') {
                line += '"';
            }
            line += c;
        }
        line += '"';
    }
    Put(out_, line + '\n');
}

} // namespace quenlor::client
