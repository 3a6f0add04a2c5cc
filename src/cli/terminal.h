#pragma once

// The console of the command line, by platform (terminal_unix.cpp, terminal_win.cpp).

#include <cstddef>
#include <cstdio>

namespace marovex::cli {

// True when the stream is a terminal (not a file or a pipe).
bool is_terminal(std::FILE* stream);
// Its width in columns; 80 when it cannot be told.
std::size_t terminal_columns(std::FILE* stream);
// Makes the terminals take UTF-8 (Windows' console shows its own code page otherwise).
void prepare_terminal();

} // namespace marovex::cli
