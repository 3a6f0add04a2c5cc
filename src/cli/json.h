#pragma once

// JSON output of the commands, on nlohmann-json: a value type whose objects keep the order of
// their members as they were added, written with two-space indents. Texts are UTF-8; a byte
// sequence that is not UTF-8 is written as U+FFFD, so the output is always valid JSON. A number
// given as a double that holds a whole value is written without a fraction ("150", not "150.0").

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marovex::cli {

class Json {
public:
    using Value = nlohmann::ordered_json;
    using Array = std::vector<Json>;
    using Member = std::pair<std::string, Json>;
    using Object = std::vector<Member>;

    Json() = default;
    Json(std::nullptr_t) {}
    Json(bool value) : m_value(value) {}
    Json(int value) : m_value(static_cast<std::int64_t>(value)) {}
    Json(std::int64_t value) : m_value(value) {}
    Json(std::uint64_t value) : m_value(static_cast<std::int64_t>(value)) {}
    Json(double value);
    Json(const char* text) : m_value(std::string(text)) {}
    Json(std::string_view text) : m_value(std::string(text)) {}
    Json(std::string text) : m_value(std::move(text)) {}
    Json(Array items);
    Json(Object members);
    // A value read or built with the library itself.
    static Json of(Value value);

    static Json object(std::initializer_list<Member> members) { return Json(Object(members)); }

    // Appends a member (this must be an object; a null becomes one).
    void add(std::string name, Json value);

    // The text, ending with a line feed.
    std::string dump() const;
    // The text on one line, without the line feed (a line of a JSON Lines file).
    std::string dump_line() const;

    const Value& value() const { return m_value; }

private:
    Value m_value;
};

// `utf8` as a JSON string, quotes included.
std::string json_quoted(std::string_view utf8);

} // namespace marovex::cli
