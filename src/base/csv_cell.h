#pragma once

#include <string>
#include <string_view>

namespace marovex::base {

// A CSV cell (UTF-8): quoted where it holds a comma, a quote or a line end; a text that a
// spreadsheet would take for a formula (=, +, -, @ first) gets a leading apostrophe, since the
// devices' own texts reach the file.
std::string csv_cell(std::string_view text);

} // namespace marovex::base
