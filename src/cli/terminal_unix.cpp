/*
 * Asks the Unix terminal driver about a stream.
 */
#include "cli/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace marovex::cli {

bool is_terminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

std::size_t terminal_columns(std::FILE* stream) {
    winsize size{};
    // A terminal may report 0 columns; that falls back to 80 too.
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

void prepare_terminal() {}

} // namespace marovex::cli
