#pragma once

// Texts of the window's caption and of the error box.

#include <optional>
#include <string>
#include <string_view>

namespace marovex::base {

// The caption's build suffix, "(build:0007)": the build number printed with "%04d".
std::string build_suffix(unsigned build);

// The build number of this executable (the fourth number of its file version a.b.c.d), or none
// when the executable carries no version information. On Windows it is read from the version
// resource; elsewhere it is the number configured at build time (MAROVEX_BUILD_NUMBER), if any.
std::optional<unsigned> executable_build_number();

// The error box's title: the executable's file name up to its first dot, its first letter in
// upper case and every letter after it in lower case ("MAROVEX.EXE" and "marovex" give "Marovex").
std::string application_title(std::string_view exe_file_name);

// The error box's message: a full stop is appended when the last character sorts after "." (a
// letter, a digit, a Chinese character), not after ".", ")" or a blank; an empty message stays empty.
std::string with_full_stop(std::string_view utf8_message);

} // namespace marovex::base
