/*
 * Pins the JSON writer's exact text: the layout of nested values, and the quoting of strings
 * whatever bytes they hold. The quoting cases run from one table, each checked against its
 * expected text and then by a separate JSON parser, so a wrong expectation that is not valid JSON
 * fails too.
 */
#include "cli/json.h"

#include <gtest/gtest.h>

namespace marovex::cli {
namespace {

TEST(Json, objectsKeepTheirOrderAndNestWithTwoSpaces) {
    // The addresses are in descending order on purpose: a writer that sorted array elements would
    // fail here.
    Json devices =
        Json(Json::Array{Json::object({{"address", "192.168.1.203"}}), Json::object({{"address", "192.168.1.201"}})});
    Json out = Json::object({{"devices", devices}, {"count", 2}, {"ok", true}, {"none", nullptr}});
    // Members added later go after those given at construction, and an empty array stays "[]" on
    // one line.
    out.add("rate", 1.5);
    out.add("empty", Json(Json::Array{}));
    EXPECT_EQ(out.dump(), R"({
  "devices": [
    {
      "address": "192.168.1.203"
    },
    {
      "address": "192.168.1.201"
    }
  ],
  "count": 2,
  "ok": true,
  "none": null,
  "rate": 1.5,
  "empty": []
}
)");
}

struct QuoteCase {
    const char* name;
    // A std::string rather than a C string, because the zero byte case needs its length: "a\0b"
    // with length 3 would otherwise end after the 'a'.
    std::string utf8;
    std::string json;
};

class JsonQuoted : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(JsonQuoted, escapesWhatJsonRequiresAndKeepsUtf8) {
    const std::string quoted = json_quoted(GetParam().utf8);
    EXPECT_EQ(quoted, GetParam().json);
    // Whatever went in, what comes out is JSON.
    EXPECT_TRUE(nlohmann::json::accept(quoted)) << quoted;
}

// U+FFFD in UTF-8, as a macro so that it joins the neighbouring literals at compile time.
#define FFFD "\xEF\xBF\xBD"
// The number of replacements is pinned too: a sequence that is merely cut short (E7 BC) gives one,
// while bytes that can't form a sequence give one each, so the surrogate ED A0 80 gives three.
INSTANTIATE_TEST_SUITE_P(Table, JsonQuoted,
                         ::testing::Values(QuoteCase{"plain", "V0.1.0.2", "\"V0.1.0.2\""},
                                           QuoteCase{"quoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
                                           QuoteCase{"controlCharacters", std::string("t\ta\nb\x01"),
                                                     "\"t\\ta\\nb\\u0001\""},
                                           QuoteCase{"zeroByte", std::string("a\0b", 3), "\"a\\u0000b\""},
                                           QuoteCase{"chineseStaysUtf8", "编译时间", "\"编译时间\""},
                                           QuoteCase{"emoji", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
                                           // Bytes that are no UTF-8 (a GBK text, a cut sequence, an overlong '/', a
                                           // surrogate) become U+FFFD, so the output parses.
                                           QuoteCase{"gbkBytes", "\xB1\xE0", "\"" FFFD FFFD "\""},
                                           QuoteCase{"cutSequence", "ab\xE7\xBC", "\"ab" FFFD "\""},
                                           QuoteCase{"overlong", "\xC0\xAF", "\"" FFFD FFFD "\""},
                                           QuoteCase{"surrogate", "\xED\xA0\x80", "\"" FFFD FFFD FFFD "\""}),
                         [](const auto& info) { return std::string(info.param.name); });
#undef FFFD

} // namespace
} // namespace marovex::cli
