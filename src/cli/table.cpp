/*
 * Lays out text columns by the width they take on a terminal rather than by their bytes. Cells are
 * decoded one character at a time and the character widths summed. The table takes two passes: the
 * first measures titles and cells, the second pads every line to those widths.
 */
#include "cli/table.h"

#include <algorithm>
#include <cstdint>

namespace marovex::cli {
namespace {

// Decodes one UTF-8 character; `length` gets the bytes it took (1 for a byte that is not UTF-8).
std::uint32_t next_code_point(std::string_view text, std::size_t& length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t n = lead < 0x80             ? 1
                    : (lead & 0xE0) == 0xC0 ? 2
                    : (lead & 0xF0) == 0xE0 ? 3
                    : (lead & 0xF8) == 0xF0 ? 4
                                            : 0;
    // A stray continuation byte, or a sequence cut off by the end of the text, is taken as one
    // byte, so the caller's loop still moves on. `text` must not be empty, since the lead byte is
    // read unchecked.
    if (n == 0 || n > text.size()) {
        length = 1;
        return lead;
    }
    // The mask keeps the lead's payload bits. E4 B8 AD has n = 3 and mask 0x0F: 0x4, then 0x138,
    // then 0x4E2D, which is_wide counts as two columns.
    std::uint32_t code = n == 1 ? lead : lead & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            length = 1;
            return lead;
        }
        code = (code << 6) | (byte(i) & 0x3F);
    }
    length = n;
    return code;
}

bool is_wide(std::uint32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
           (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

bool is_combining(std::uint32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) || c == 0xFEFF;
}

} // namespace

std::size_t display_width(std::string_view utf8) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t length = 1;
        const std::uint32_t c = next_code_point(utf8.substr(i), length);
        width += is_combining(c) ? 0 : is_wide(c) ? 2 : 1;
        i += length;
    }
    return width;
}

std::string format_table(const std::vector<Column>& columns, const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const Column& column : columns)
        widths.push_back(display_width(column.title));
    // Cells beyond the last column are neither measured here nor written below.
    for (const auto& row : rows)
        for (std::size_t i = 0; i < std::min(row.size(), widths.size()); ++i)
            widths[i] = std::max(widths[i], display_width(row[i]));

    std::string out;
    const auto line = [&](auto cell_of) {
        std::string text;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const std::string_view cell = cell_of(i);
            // Cannot wrap below zero: widths[i] is the maximum over the title and each cell of
            // this column.
            const std::string pad(widths[i] - display_width(cell), ' ');
            if (i > 0)
                text += "  ";
            if (columns[i].align == Align::right)
                text += pad + std::string(cell);
            else
                text += std::string(cell) + pad;
        }
        // Also drops blanks that end the last cell itself; a row of empty cells becomes an empty
        // line.
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        out += text + '\n';
    };
    line([&](std::size_t i) -> std::string_view { return columns[i].title; });
    for (const auto& row : rows)
        line([&](std::size_t i) -> std::string_view { return i < row.size() ? std::string_view(row[i]) : ""; });
    return out;
}

} // namespace marovex::cli
