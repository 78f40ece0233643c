/*
 * Parses CSV in one pass over the bytes, appending to the last field of a record under
 * construction and handing that record over at each line break and once more at the end of the
 * text. The line number and the offset where the line starts must move together, because error
 * columns are computed from them. The writer quotes fields that hold separators, line breaks or
 * quotes, so that the parser reads each back as one field.
 */
#include "tools/tdb/csv.h"

namespace quenlor::tdb {

namespace {

std::string Where(size_t line, size_t column)
{
    return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
}

// A blank line parses to one empty field, a lone comma to two, so the size test keeps the latter
// as a record.
bool OnlyEmpty(const std::vector<std::string> &fields)
{
    return fields.size() == 1 && fields[0].empty();
}

} // namespace

bool ReadCsv(std::string_view text, std::vector<CsvRecord> &records, std::string &error)
{
    records.clear();
    size_t i = 0;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        i = 3;
    }
    size_t line = 1;
    // Starting after the mark keeps the first real byte at column 1; columns count bytes.
    size_t lineStart = i;
    CsvRecord record{line, {std::string()}};
    // The line-break branch advances `line` before calling this, as the fresh record takes its
    // number from it. The reset also restores the one field that `fields.back()` needs.
    auto endRecord = [&] {
        if (!OnlyEmpty(record.fields)) {
            records.push_back(std::move(record));
        }
        record = CsvRecord{line, {std::string()}};
    };
    bool fieldStart = true;
    while (i < text.size()) {
        const char c = text[i];
        const size_t column = i - lineStart + 1;
        if (c == '\0') {
            error = Where(line, column) + "a NUL byte";
            return false;
        }
        if (c == '"' && fieldStart) {
            // A quoted field: up to the quote that is not doubled.
            const size_t openLine = line, openColumn = column;
            ++i;
            for (;;) {
                if (i >= text.size()) {
                    error = Where(openLine, openColumn) + "a quoted field that does not end";
                    return false;
                }
                if (text[i] == '\0') {
                    error = Where(line, i - lineStart + 1) + "a NUL byte";
                    return false;
                }
                // In "a""b" the doubled quote adds one quote and the single one closes, giving
                // a"b.
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        record.fields.back() += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                if (text[i] == '\n') {
                    ++line;
                    lineStart = i + 1;
                }
                record.fields.back() += text[i++];
            }
            // A carriage return passes here; the outer loop then demands its line feed.
            if (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
                error = Where(line, i - lineStart + 1) + "text after the closing quote of a field";
                return false;
            }
            fieldStart = false;
            continue;
        }
        if (c == '"') {
            error = Where(line, column) + "a quote inside a field that does not start with one";
            return false;
        }
        if (c == ',') {
            record.fields.emplace_back();
            fieldStart = true;
            ++i;
            continue;
        }
        if (c == '\r' || c == '\n') {
            if (c == '\r') {
                if (i + 1 >= text.size() || text[i + 1] != '\n') {
                    error = Where(line, column) + "a carriage return without a line feed";
                    return false;
                }
                ++i;
            }
            ++i;
            ++line;
            lineStart = i;
            endRecord();
            fieldStart = true;
            continue;
        }
        record.fields.back() += c;
        fieldStart = false;
        ++i;
    }
    // Stores a last record that has no line break; after a final line break only an empty record
    // is left, which is dropped.
    endRecord();
    return true;
}

std::string WriteCsvRecord(const std::vector<std::string> &fields)
{
    std::string line;
    for (size_t k = 0; k < fields.size(); ++k) {
        const std::string &field = fields[k];
        if (k) {
            line += ',';
        }
        // A byte-order mark that starts the text would be skipped on reading.
        if (field.find_first_of(",\"\r\n") == std::string::npos &&
            !field.starts_with("\xEF\xBB\xBF")) {
            line += field;
            continue;
        }
        line += '"';
        for (char c : field) {
            if (c == '"') {
                line += '"';
            }
            line += c;
        }
        line += '"';
    }
    line += "\r\n";
    return line;
}

} // namespace quenlor::tdb
