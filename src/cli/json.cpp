/*
 * Wraps the library's ordered value so that the commands build and write JSON in one uniform way.
 */
#include "cli/json.h"

#include <cmath>

namespace marovex::cli {
namespace {

using Value = Json::Value;
// Without this, dump() throws on a text that is not valid UTF-8.
constexpr auto kReplace = Value::error_handler_t::replace;

} // namespace

Json::Json(double value) {
    // Whole numbers as integers, as they always read; what JSON cannot hold as null.
    constexpr double kExact = 9007199254740992.0; // 2^53
    // 150.0 becomes 150, 0.5 stays a double and NaN becomes null. The bound also keeps the cast
    // within the integer's range.
    if (!std::isfinite(value))
        m_value = nullptr;
    else if (value == std::trunc(value) && std::fabs(value) < kExact)
        m_value = static_cast<std::int64_t>(value);
    else
        m_value = value;
}

Json::Json(Array items) : m_value(Value::array()) {
    for (Json& item : items)
        m_value.push_back(std::move(item.m_value));
}

// A repeated name keeps its first position and takes the last value.
Json::Json(Object members) : m_value(Value::object()) {
    for (Member& member : members)
        m_value[member.first] = std::move(member.second.m_value);
}

Json Json::of(Value value) {
    Json json;
    json.m_value = std::move(value);
    return json;
}

void Json::add(std::string name, Json value) {
    // Whatever is not an object is replaced here, its old content included.
    if (!m_value.is_object())
        m_value = Value::object();
    m_value[std::move(name)] = std::move(value.m_value);
}

std::string Json::dump() const { return m_value.dump(2, ' ', false, kReplace) + "\n"; }

std::string Json::dump_line() const { return m_value.dump(-1, ' ', false, kReplace); }

std::string json_quoted(std::string_view utf8) { return Value(std::string(utf8)).dump(-1, ' ', false, kReplace); }

} // namespace marovex::cli
