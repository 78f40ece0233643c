// The client's output: one Output per run that prints each record as a
// line of text, a JSON object on one line (JSON Lines) or a CSV row, and
// the texts that every subcommand shares: VARIANT type names, OPC
// qualities, timestamps in ISO 8601 (UTC), values, and result codes with
// their texts. Records go to standard output; errors to standard error.
// A write to standard output that fails is remembered with its error, and
// FinishOutput says it on standard error when the subcommand ends.
// Not thread-safe: one thread prints.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/com_types.h"

namespace quenlor::client {

enum class Format { Text, Json, Csv };

// "VT_R8"; "VT(n)" for a type without a name here.
std::string TypeName(VARTYPE type);
// "good", "uncertain", "bad: communication failure", ...
std::string QualityText(WORD quality);
// "0xC0".
std::string QualityHex(WORD quality);
// A read whose quality is bad (quality & 0xC0 == 0).
inline bool IsBadQuality(WORD quality)
{
    return (quality & 0xC0) == 0;
}
// The quality that the server gives an item it has not read yet: uncertain,
// with no substatus and no limit.
inline bool IsNeverRead(WORD quality)
{
    return quality == 0x40;
}
// "2026-01-31T12:00:00.250Z"; empty for the zero FILETIME.
std::string TimeText(const FILETIME &time);
// The same for an OLE date taken as UTC.
std::string DateText(double date);

// The value as people read it: numbers, true/false, the text of a string.
std::string ValueText(const VARIANT &value);
// The value as people read it on a screen, as OPC clients on Windows show
// it: a double with at most 15 significant digits (the VARIANT conversion to
// text), a single in the shortest form that reads back exactly; with
// `digits` of 0 or more, a double or single with that many digits after the
// point. Other types as ValueText.
std::string DisplayText(const VARIANT &value, int digits = -1);
// The value as JSON: a number, a string, a boolean, or null when empty.
nlohmann::ordered_json ValueJson(const VARIANT &value);

// A reading as JSON, without and with its item:
// {"item","value","type","quality","quality_text","timestamp"}, the
// timestamp null for the zero FILETIME, the value null for an item that
// the server has never read.
nlohmann::ordered_json ReadingJson(const VARIANT &value, WORD quality, const FILETIME &time);
nlohmann::ordered_json ReadingJson(const std::string &item, const VARIANT &value, WORD quality,
                                   const FILETIME &time);

// "0xC0040007".
std::string ResultHex(HRESULT hr);
// The text of a result code: the OPC codes' own, else the system's.
std::string ErrorText(HRESULT hr);
// "0xC0040007 (the item ID names no item of the server)".
std::string ResultText(HRESULT hr);

// "quenlor: <what> failed: <code> (<text>)" on standard error.
void ReportFailure(const std::string &what, HRESULT hr);
// "quenlor: <item>: <code> (<text>)" on standard error.
void ReportItemFailure(const std::string &item, HRESULT hr);

class Output {
public:
    Output(Format format, std::FILE *out) : format_(format), out_(out) {}

    Format format() const { return format_; }
    void Text(const std::string &line);
    void Json(const nlohmann::ordered_json &record);
    // One CSV row, fields quoted where they must be.
    void Csv(const std::vector<std::string> &fields);
    // Text as it is, without a line end (the redrawing of a terminal).
    void Raw(const std::string &text);
    // Hands what is buffered to the system; false if a write has failed.
    bool Flush();

private:
    Format format_;
    std::FILE *out_;
};

// Records a write to standard output made past Output (the help and the
// version of the command line) that failed with `error`, an errno value.
void NoteFailedWrite(int error);
// Whether a write to standard output has failed.
bool OutputFailed();
// EPIPE: the reader went away, which ends a run without a word.
bool OutputReaderGone();
// Flushes standard output. If a write to it has failed, says so on
// standard error ("quenlor: cannot write the output: No space left on
// device"; nothing for a reader that went away) and gives 1; else `status`.
int FinishOutput(int status);

} // namespace quenlor::client
