#pragma once

// Code page 936 (GBK as Windows has it: 0x80 is the euro sign), the byte form of every text of
// the activity log and its file, and of the devices' log text. Not GB18030.

#include <string>
#include <string_view>

namespace marovex::base {

// UTF-8 text to code page 936 bytes. A character that code page 936 lacks becomes '?'.
std::string gbk_from_utf8(std::string_view utf8);

// Code page 936 bytes to UTF-8. Every call starts from a fresh state (no shift state or partial
// character carries over between calls); a byte sequence that is not GBK becomes U+FFFD.
std::string utf8_from_gbk(std::string_view gbk);

} // namespace marovex::base
