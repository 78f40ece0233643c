#include "tools/quenlor/watch_table.h"

#include <algorithm>

namespace quenlor::client {

namespace {

const std::array<std::string, 4> kHeader = {"ITEM", "VALUE", "QUALITY", "TIMESTAMP"};

std::string Up(size_t lines)
{
    return "\x1b[" + std::to_string(lines) + "A";
}

std::string Down(size_t lines)
{
    return "\x1b[" + std::to_string(lines) + "B";
}

} // namespace

WatchTable::WatchTable(const std::vector<std::string> &ids, int rows, int columns)
    : columns_(columns > 0 ? static_cast<size_t>(columns) : 0), shown_(ids.size())
{
    // The cursor rests below the table, so the table has one line less than
    // the terminal: a table of the terminal's height would scroll its header
    // away.
    if (rows > 0 && ids.size() + 1 > static_cast<size_t>(rows - 1)) {
        size_t room = rows > 3 ? static_cast<size_t>(rows - 3) : 0;
        shown_ = std::min(ids.size(), room);
    }
    for (const std::string &id : ids) {
        rows_.push_back({id, "", "", ""});
    }
    for (size_t c = 0; c < widths_.size(); ++c) {
        widths_[c] = kHeader[c].size();
    }
    for (size_t r = 0; r < shown_; ++r) {
        widths_[0] = std::max(widths_[0], rows_[r][0].size());
    }
}

std::string WatchTable::Line(const std::array<std::string, 4> &fields) const
{
    std::string line;
    for (size_t c = 0; c < fields.size(); ++c) {
        line += fields[c];
        if (c + 1 < fields.size()) {
            line.resize(line.size() + widths_[c] - fields[c].size() + 2, ' ');
        }
    }
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    if (columns_ > 1 && line.size() >= columns_) {
        line.resize(columns_ - 1);
    }
    return line;
}

std::string WatchTable::Lines() const
{
    std::string text = "\r\x1b[2K" + Line(kHeader) + "\n";
    for (size_t r = 0; r < shown_; ++r) {
        text += "\r\x1b[2K" + Line(rows_[r]) + "\n";
    }
    if (hidden() > 0) {
        // Appended piece by piece: GCC 12 misreads a chain of literal and
        // temporary concatenations as an overlapping copy.
        std::string rest = "(";
        rest += std::to_string(hidden());
        rest += hidden() == 1 ? " more item" : " more items";
        rest += " not shown; --filter PATTERN narrows the list)";
        if (columns_ > 1 && rest.size() >= columns_) {
            rest.resize(columns_ - 1);
        }
        text += "\r\x1b[2K" + rest + "\n";
    }
    return text;
}

std::string WatchTable::Draw() const
{
    return Lines();
}

std::string WatchTable::Update(size_t row, Cells cells)
{
    if (row >= rows_.size()) {
        return {};
    }
    std::array<std::string, 4> &fields = rows_[row];
    if (std::equal(cells.begin(), cells.end(), fields.begin() + 1)) {
        return {};
    }
    std::move(cells.begin(), cells.end(), fields.begin() + 1);
    if (row >= shown_) {
        return {};
    }
    bool grown = false;
    for (size_t c = 1; c < fields.size(); ++c) {
        if (fields[c].size() > widths_[c]) {
            widths_[c] = fields[c].size();
            grown = true;
        }
    }
    if (grown) {
        return Up(Height()) + Lines();
    }
    // Up to the row's line, rewrite it, and back down below the table.
    size_t up = Height() - 1 - row;
    return Up(up) + "\r\x1b[2K" + Line(fields) + Down(up) + "\r";
}

} // namespace quenlor::client
