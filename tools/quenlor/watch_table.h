// WatchTable: what `watch` shows on a terminal: a header and one row per
// item (ID, value, quality, timestamp), each column padded to its widest
// entry, redrawn in place. When the items do not fit the terminal's
// height, the rows that fit are shown with a last line that says how many
// are not. The table only makes text: the caller writes it to the
// terminal, whose cursor rests on the line below the table between calls.
//
// Only the cursor movements CR, LF, CSI n A (up), CSI n B (down) and CSI 2K
// (erase the line) are used; a line is clipped to the terminal's width, so
// that it never wraps and moving up by lines stays right. One thread.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace quenlor::client {

class WatchTable {
public:
    // The cells of a row after its ID: value, quality, timestamp.
    using Cells = std::array<std::string, 3>;

    // `rows` and `columns` are the terminal's size, 0 where unknown (no
    // limit).
    WatchTable(const std::vector<std::string> &ids, int rows, int columns);

    // The whole table, drawn below the cursor for the first time.
    std::string Draw() const;
    // Gives row `row` new cells; the text that brings the screen up to
    // date: nothing for a row that is not shown or did not change, the one
    // row, or the whole table when a column had to grow.
    std::string Update(size_t row, Cells cells);

    // How many rows are shown, and how many are not.
    size_t shown() const { return shown_; }
    size_t hidden() const { return rows_.size() - shown_; }

private:
    std::string Line(const std::array<std::string, 4> &fields) const;
    std::string Lines() const;
    // The lines of the table: header, shown rows, and the line of the rest.
    size_t Height() const { return 1 + shown_ + (hidden() > 0 ? 1 : 0); }

    // Constant after construction.
    size_t columns_;
    size_t shown_;

    std::vector<std::array<std::string, 4>> rows_;
    std::array<size_t, 4> widths_{};
};

} // namespace quenlor::client
