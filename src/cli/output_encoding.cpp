/*
 * Maps an option's word, or the locale in the environment, to one of the two output encodings.
 * Both paths fold the name before comparing, so spelling variants of UTF-8 match alike.
 */
#include "cli/output_encoding.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace marovex::cli {
namespace {

// The cast keeps bytes above 127 non-negative, as tolower requires; a negative char would be
// undefined behaviour.
std::string folded(std::string_view text) {
    std::string out;
    for (const char c : text)
        if (c != '-' && c != '_')
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

std::optional<OutputEncoding> parse_output_encoding(std::string_view word) {
    const std::string name = folded(word);
    if (name == "utf8")
        return OutputEncoding::utf8;
    if (name == "gbk" || name == "cp936")
        return OutputEncoding::gbk;
    return std::nullopt;
}

OutputEncoding locale_output_encoding(const std::function<const char*(const char*)>& variable) {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = variable(name);
        if (value == nullptr || *value == '\0')
            continue;
        std::string_view locale(value);
        const std::size_t dot = locale.find('.');
        if (dot == std::string_view::npos)
            return OutputEncoding::gbk;
        // "de_DE.UTF-8@euro" gives "UTF-8@euro", then "UTF-8"; without an '@' find returns npos
        // and substr keeps the whole rest.
        std::string_view codeset = locale.substr(dot + 1);
        codeset = codeset.substr(0, codeset.find('@'));
        return folded(codeset) == "utf8" ? OutputEncoding::utf8 : OutputEncoding::gbk;
    }
    return OutputEncoding::gbk;
}

} // namespace marovex::cli
