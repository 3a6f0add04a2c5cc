/*
 * Pins down how syslog options given as text are read: facility and severity names become numbers,
 * and an SD-ID is accepted or refused with a message. Both tests run a table of inputs through the
 * parsers.
 */
#include "relay/syslog_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace marovex::relay {
namespace {

TEST(SyslogOptions, facilityAndSeverityNamesAsLoggerTakesThem) {
    const struct {
        const char* name;
        // An empty optional means the name is unknown, which differs from 0, the valid code of
        // kern and emerg. Both parsers get the same name, so a facility must not pass as a
        // severity, nor the reverse.
        std::optional<int> facility;
        std::optional<int> severity;
    } cases[] = {
        {"kern", 0, {}},      {"user", 1, {}},  {"daemon", 3, {}},         {"auth", 4, {}},    {"security", 4, {}},
        {"authpriv", 10, {}}, {"ftp", 11, {}},  {"local0", 16, {}},        {"LOCAL7", 23, {}}, {"local8", {}, {}},
        {"", {}, {}},         {"emerg", {}, 0}, {"panic", {}, 0},          {"alert", {}, 1},   {"crit", {}, 2},
        {"err", {}, 3},       {"error", {}, 3}, {"warning", {}, 4},        {"warn", {}, 4},    {"Notice", {}, 5},
        {"info", {}, 6},      {"debug", {}, 7}, {"informational", {}, {}}, {"6", {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_facility(c.name), c.facility) << c.name;
        EXPECT_EQ(parse_severity(c.name), c.severity) << c.name;
    }
    // 16 * 8 + 6, the <134> at the head of a message in the default format.
    EXPECT_EQ(MessageFormat{}.prival(), 134); // local0.info
}

// No value means the SD-ID is usable. The length comes before the missing '@', as the empty string
// shows: 26 letters, '@' and five digits make 32 characters, and a sixth digit is one too many.
// The first '@' splits the text, so "a@b@1" fails on its number "b@1". A lone 0 passes, but a
// leading zero or an empty part between dots doesn't.
TEST(SyslogOptions, sdIdIsNameAtAnEnterpriseNumber) {
    const struct {
        const char* text;
        std::optional<std::string> problem;
    } cases[] = {
        {"lane@32473", std::nullopt},
        {"lane@1.3.6", std::nullopt},
        {"a@0", std::nullopt},
        {"abcdefghijklmnopqrstuvwxyz@12345", std::nullopt}, // 32 characters
        {"abcdefghijklmnopqrstuvwxyz@123456", "an SD-ID has 1 to 32 characters: \"abcdefghijklmnopqrstuvwxyz@123456\""},
        {"", "an SD-ID has 1 to 32 characters: \"\""},
        {"marovex", "not NAME@PEN (names without '@' are reserved for IANA-registered SD-IDs): \"marovex\""},
        {"@32473", "no NAME before the '@' of the SD-ID: \"@32473\""},
        {"lane@", "not a private enterprise number after the '@' of the SD-ID: \"lane@\""},
        {"lane@032473", "not a private enterprise number after the '@' of the SD-ID: \"lane@032473\""},
        {"lane@1..2", "not a private enterprise number after the '@' of the SD-ID: \"lane@1..2\""},
        {"lane@1.", "not a private enterprise number after the '@' of the SD-ID: \"lane@1.\""},
        {"a@b@1", "not a private enterprise number after the '@' of the SD-ID: \"a@b@1\""},
        {"la ne@1", "an SD-ID has printable US-ASCII characters only, without '=', ']' and '\"': \"la ne@1\""},
        {"la]ne@1", "an SD-ID has printable US-ASCII characters only, without '=', ']' and '\"': \"la]ne@1\""},
        {"a=b@1", "an SD-ID has printable US-ASCII characters only, without '=', ']' and '\"': \"a=b@1\""},
        {"a\"@1", "an SD-ID has printable US-ASCII characters only, without '=', ']' and '\"': \"a\"@1\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sd_id_problem(c.text), c.problem) << c.text;
    }
}

} // namespace
} // namespace marovex::relay
