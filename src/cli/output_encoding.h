#pragma once

// What logs writes on standard output: the device lines in UTF-8, or as the log file holds them
// (code page 936, GBK). Plain C++.

#include <functional>
#include <optional>
#include <string_view>

namespace marovex::cli {

enum class OutputEncoding { utf8, gbk };

// "utf-8" (or "utf8", any case) and "gbk" (or "cp936"); none for any other word.
std::optional<OutputEncoding> parse_output_encoding(std::string_view word);

// The encoding the locale names, as the C library chooses it: the first of LC_ALL, LC_CTYPE and
// LANG that is set and not empty. Its codeset (after the '.', before any '@') UTF-8 gives utf8;
// any other locale (GBK, GB18030, C, POSIX, none) gives the bytes as they are, gbk. `variable`
// reads the environment (null for an unset name).
OutputEncoding locale_output_encoding(const std::function<const char*(const char*)>& variable);

} // namespace marovex::cli
