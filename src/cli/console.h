#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace marovex::cli {

// Standard output and standard error of the command line: results go out, messages and progress
// go to error. On a terminal, standard error carries one status line that is rewritten in place
// (the progress bar); any other message first ends it.
class Console {
public:
    Console();

    bool out_is_terminal() const { return m_out_terminal; }
    bool err_is_terminal() const { return m_err_terminal; }
    std::size_t err_columns() const;

    // Bytes as they are, to standard output.
    void out(std::string_view bytes);
    // "marovex-cli: <text>" and a line feed, to standard error.
    void message(std::string_view utf8);
    // Raw text to standard error.
    void err(std::string_view utf8);

    // The terminal's status line, rewritten (nothing when standard error is no terminal).
    void status(std::string_view line);
    // Several status lines, one per task under way, rewritten in place as a block (nothing when
    // standard error is no terminal). A message first clears the block; the next call draws it
    // again below the message.
    void status_lines(const std::vector<std::string>& lines);
    // Ends the status line, so that the next output starts below it.
    void end_status();
    // Blanks the status line; the next output takes its place.
    void clear_status();

private:
    bool m_out_terminal;
    bool m_err_terminal;
    std::size_t m_status_width = 0;   // columns of the status line shown, 0: none
    std::size_t m_block_lines = 0;    // lines of the status block shown, 0: none
    std::vector<std::string> m_block; // their texts

    void clear_block();
};

} // namespace marovex::cli
