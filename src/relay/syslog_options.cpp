/*
 * Turns the user's words for facility and severity into their numbers and checks the ID of a
 * structured data element. Both name parsers hand a constant table to find_code, which gives
 * nullopt for an unknown name. In sd_id_problem nullopt has the opposite sense: the text is
 * acceptable, and a string tells what is wrong.
 */
#include "relay/syslog_options.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace marovex::relay {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// N is deduced, so tables of different lengths share this search. Only `name` is lowered, so the
// table's own names must be in lower case or they never match.
template <std::size_t N>
std::optional<int> find_code(const std::array<std::pair<std::string_view, int>, N>& names, std::string_view name) {
    const std::string key = lower(name);
    for (const auto& [known, code] : names)
        if (known == key)
            return code;
    return std::nullopt;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

} // namespace

std::optional<int> parse_facility(std::string_view name) {
    // The size must equal the number of entries. One too many would add a pair of an empty name
    // and 0, and an empty input would then be taken as code 0.
    static constexpr std::array<std::pair<std::string_view, int>, 21> kNames{{
        {"kern", 0},    {"user", 1},    {"mail", 2},    {"daemon", 3},  {"auth", 4},    {"security", 4},
        {"syslog", 5},  {"lpr", 6},     {"news", 7},    {"uucp", 8},    {"cron", 9},    {"authpriv", 10},
        {"ftp", 11},    {"local0", 16}, {"local1", 17}, {"local2", 18}, {"local3", 19}, {"local4", 20},
        {"local5", 21}, {"local6", 22}, {"local7", 23},
    }};
    return find_code(kNames, name);
}

std::optional<int> parse_severity(std::string_view name) {
    // Codes must stay within 0..7, because prival() adds them to facility * 8: 16 * 8 + 6 = 134,
    // while an 8 would run into the next facility.
    static constexpr std::array<std::pair<std::string_view, int>, 11> kNames{{
        {"emerg", 0},
        {"panic", 0},
        {"alert", 1},
        {"crit", 2},
        {"err", 3},
        {"error", 3},
        {"warning", 4},
        {"warn", 4},
        {"notice", 5},
        {"info", 6},
        {"debug", 7},
    }};
    return find_code(kNames, name);
}

std::optional<std::string> sd_id_problem(std::string_view text) {
    const auto error = [&](std::string_view what) { return std::string(what) + ": \"" + std::string(text) + '"'; };
    if (text.empty() || text.size() > 32)
        return error("an SD-ID has 1 to 32 characters");
    for (const char c : text)
        if (c < 33 || c > 126 || c == '=' || c == ']' || c == '"')
            return error("an SD-ID has printable US-ASCII characters only, without '=', ']' and '\"'");
    // The first '@' divides the text. A second one stays in the part after it and fails the digit
    // test there, as in a@1@2.
    const auto at = text.find('@');
    if (at == std::string_view::npos)
        return error("not NAME@PEN (names without '@' are reserved for IANA-registered SD-IDs)");
    if (at == 0)
        return error("no NAME before the '@' of the SD-ID");
    const std::string_view pen = text.substr(at + 1);
    // Decimal parts separated by dots, each without a leading zero.
    bool valid = !pen.empty();
    std::size_t start = 0;
    while (valid) {
        // Without a further dot, find gives npos and min turns it into the end of the text. For
        // 32473.1.2 the dots are at 5 and 7, and the last part ends at 9. A trailing dot leaves an
        // empty last part, which is refused.
        const std::size_t dot = std::min(pen.find('.', start), pen.size());
        const std::string_view part = pen.substr(start, dot - start);
        // The empty test must come first: all_of is true for an empty part, and part[0] would then
        // read outside it. A lone 0 passes, 01 does not.
        valid =
            !part.empty() && std::all_of(part.begin(), part.end(), is_digit) && (part.size() == 1 || part[0] != '0');
        if (dot == pen.size())
            break;
        start = dot + 1;
    }
    if (!valid)
        return error("not a private enterprise number after the '@' of the SD-ID");
    return std::nullopt;
}

} // namespace marovex::relay
