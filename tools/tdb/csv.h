// CSV: a strict reader and a writer of RFC 4180 text, for register maps.
//
// ReadCsv splits a whole text into records of fields. Fields are separated by
// commas and records by CRLF or LF; a field in double quotes may hold commas,
// line breaks and doubled quotes. Anything else that RFC 4180 does not allow
// (a quote inside an unquoted field, text after a closing quote, a quoted
// field that never ends, a NUL) is refused with its line and column. A
// UTF-8 byte-order mark at the start is skipped; a last line break is
// optional; lines that are empty are skipped. Pure functions, no state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quenlor::tdb {

struct CsvRecord {
    size_t line; // 1-based line of the record's first character
    std::vector<std::string> fields;
};

// Reads `text` into `records`; false with `error` ("line 3, column 7: ...").
bool ReadCsv(std::string_view text, std::vector<CsvRecord> &records, std::string &error);

// One record as a line of CSV with its CRLF: fields quoted where they must be.
std::string WriteCsvRecord(const std::vector<std::string> &fields);

} // namespace quenlor::tdb
