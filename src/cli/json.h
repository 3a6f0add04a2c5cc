#pragma once

// JSON output of the commands: a small value type that keeps the order of an object's members as
// they were added, written with two-space indents. Texts are UTF-8; a byte sequence that is not
// UTF-8 is written as U+FFFD, so the output is always valid JSON.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace marovex::cli {

class Json {
public:
    using Array = std::vector<Json>;
    using Member = std::pair<std::string, Json>;
    using Object = std::vector<Member>;

    Json() : m_value(nullptr) {}
    Json(std::nullptr_t) : m_value(nullptr) {}
    Json(bool value) : m_value(value) {}
    Json(int value) : m_value(static_cast<std::int64_t>(value)) {}
    Json(std::int64_t value) : m_value(value) {}
    Json(std::uint64_t value) : m_value(static_cast<std::int64_t>(value)) {}
    Json(double value) : m_value(value) {}
    Json(const char* text) : m_value(std::string(text)) {}
    Json(std::string_view text) : m_value(std::string(text)) {}
    Json(std::string text) : m_value(std::move(text)) {}
    Json(Array items) : m_value(std::move(items)) {}
    Json(Object members) : m_value(std::move(members)) {}

    static Json object(std::initializer_list<Member> members) { return Json(Object(members)); }

    // Appends a member (this must be an object).
    void add(std::string name, Json value);

    // The text, ending with a line feed.
    std::string dump() const;

private:
    void write(std::string& out, int indent) const;

    std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, Array, Object> m_value;
};

// `utf8` as a JSON string, quotes included.
std::string json_quoted(std::string_view utf8);

} // namespace marovex::cli
