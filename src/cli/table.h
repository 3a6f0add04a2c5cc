#pragma once

// Plain-text tables of the command line's results: columns padded to the widest cell (by display
// width: a Chinese character takes two columns), two blanks between columns, no trailing blanks.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace marovex::cli {

enum class Align { left, right };

struct Column {
    std::string title;
    Align align = Align::left;
};

// The header, then one line per row; a row shorter than the columns gets empty cells.
std::string format_table(const std::vector<Column>& columns, const std::vector<std::vector<std::string>>& rows);

// Columns that `utf8` takes on a terminal: two for East Asian wide characters, none for combining
// marks, one for the rest; a byte that is not UTF-8 counts as one.
std::size_t display_width(std::string_view utf8);

} // namespace marovex::cli
