#pragma once

// Code page 936 (GBK as Windows has it: 0x80 is the euro sign), the byte form of every text of
// the activity log and its file, and of the devices' log text. Not GB18030.

#include <cstddef>
#include <string>
#include <string_view>

namespace marovex::base {

// UTF-8 text to code page 936 bytes. A character that code page 936 lacks becomes '?'.
std::string gbk_from_utf8(std::string_view utf8);

// Code page 936 bytes to UTF-8. Every call starts from a fresh state (no shift state or partial
// character carries over between calls); a byte sequence that is not GBK becomes U+FFFD.
std::string utf8_from_gbk(std::string_view gbk);

// The length of the longest start of `text` that has at most `limit` bytes and ends between two
// code page 936 characters. A lead byte (81..FE) and the trail byte after it (40..FE but 7F) are
// one character; any other byte is one by itself, so a lead byte before a byte that cannot
// follow it stands alone, as utf8_from_gbk decodes it.
std::size_t gbk_prefix_length(std::string_view text, std::size_t limit);

} // namespace marovex::base
