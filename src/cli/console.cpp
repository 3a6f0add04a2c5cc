/*
 * Writes results and messages, and keeps progress on standard error from mixing with them. Two
 * kinds of progress exist, a single line and a block, each with a size that is 0 when none is
 * shown. Output first goes through end_status(), which relies on those sizes to know what is on
 * the screen.
 */
#include "cli/console.h"

#include "cli/arguments.h"
#include "cli/table.h"
#include "cli/terminal.h"

#include <cstdio>

namespace marovex::cli {

Console::Console() : m_out_terminal(is_terminal(stdout)), m_err_terminal(is_terminal(stderr)) { prepare_terminal(); }

std::size_t Console::err_columns() const { return terminal_columns(stderr); }

void Console::out(std::string_view bytes) {
    end_status();
    // Written by length, so zero bytes pass through unchanged.
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

void Console::message(std::string_view utf8) { err(std::string(kProgram) + ": " + std::string(utf8) + "\n"); }

void Console::err(std::string_view utf8) {
    end_status();
    std::fwrite(utf8.data(), 1, utf8.size(), stderr);
    std::fflush(stderr);
}

void Console::status(std::string_view line) {
    if (!m_err_terminal)
        return;
    // Measured in columns, not bytes, since that is what has to be covered on the screen.
    const std::size_t width = display_width(line);
    // Blanks over what is left of a longer line before. (Built by appending: GCC 12 warns falsely
    // of overlaps in `"\r" + text`.)
    std::string text(1, '\r');
    text.append(line);
    if (width < m_status_width) {
        text.append(m_status_width - width, ' ');
        text.push_back('\r');
        text.append(line);
    }
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    // An empty line counts as 1, because 0 would mean that no line is shown.
    m_status_width = width == 0 ? 1 : width;
}

// The cursor goes back to the block's first line and everything from there down is erased.
void Console::clear_block() {
    if (m_block_lines == 0)
        return;
    std::string text(1, '\r');
    // The cursor rests on the last line, so 3 lines need 2 steps up. One line needs none, and many
    // terminals take a count of 0 as 1.
    if (m_block_lines > 1)
        text += "\x1b[" + std::to_string(m_block_lines - 1) + "A";
    text += "\x1b[J";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    m_block_lines = 0;
}

void Console::status_lines(const std::vector<std::string>& lines) {
    if (!m_err_terminal)
        return;
    if (m_block_lines > 0 && lines == m_block)
        return; // shown as it is
    if (m_status_width != 0)
        clear_status();
    clear_block();
    if (lines.empty())
        return;
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // No line feed follows the last line; clear_block() counts on that.
        if (i > 0)
            text += '\n';
        text += lines[i];
    }
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    m_block_lines = lines.size();
    m_block = lines;
}

void Console::clear_status() {
    clear_block();
    if (m_status_width == 0)
        return;
    std::string blank(1, '\r');
    blank.append(m_status_width, ' ');
    blank.push_back('\r');
    std::fwrite(blank.data(), 1, blank.size(), stderr);
    std::fflush(stderr);
    m_status_width = 0;
}

void Console::end_status() {
    clear_block();
    if (m_status_width == 0)
        return;
    m_status_width = 0;
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

} // namespace marovex::cli
