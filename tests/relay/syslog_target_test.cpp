/*
 * Checks how the text that names a syslog collector is split into transport, host and port.
 * parse_syslog_target returns a variant, so one table lists inputs that must give a SyslogTarget
 * and the other lists inputs that must give a TargetError with its exact wording. Changing a
 * message therefore means changing its row here.
 */
#include "relay/syslog_target.h"

#include <gtest/gtest.h>

#include <string>

namespace marovex::relay {
namespace {

// The scheme is matched without regard to case, the brackets of an IPv6 address are not part of
// the stored host, and leading zeros in a port are dropped, so 00514 is 514.
TEST(ParseSyslogTarget, readsTransportHostAndPort) {
    const struct {
        const char* text;
        SyslogTarget target;
    } cases[] = {
        {"udp://192.168.1.5:514", {Transport::udp, "192.168.1.5", 514}},
        {"tcp://logs.plaza-3.example:6514", {Transport::tcp, "logs.plaza-3.example", 6514}},
        {"TCP://collector_1:1", {Transport::tcp, "collector_1", 1}},
        {"udp://localhost:65535", {Transport::udp, "localhost", 65535}},
        {"tcp://[::1]:514", {Transport::tcp, "::1", 514}},
        {"udp://[2001:db8::7]:00514", {Transport::udp, "2001:db8::7", 514}},
        {"tls://logs.plaza.example:10514", {Transport::tls, "logs.plaza.example", 10514}},
        {"relp://10.1.2.3:20514", {Transport::relp, "10.1.2.3", 20514}},
        // Without a port, the scheme's own.
        {"udp://h", {Transport::udp, "h", 514}},
        {"tcp://h", {Transport::tcp, "h", 514}},
        {"TLS://h", {Transport::tls, "h", 6514}},
        {"relp://h", {Transport::relp, "h", 2514}},
        {"tls://[::1]", {Transport::tls, "::1", 6514}},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_syslog_target(c.text);
        // Must stop the test on failure: std::get on the other alternative would throw and lose
        // the message that names the input.
        ASSERT_TRUE(std::holds_alternative<SyslogTarget>(parsed)) << c.text;
        EXPECT_EQ(std::get<SyslogTarget>(parsed), c.target) << c.text;
    }
}

TEST(ParseSyslogTarget, refusesWithAMessageThatNamesTheProblem) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"192.168.1.5:514", "not a syslog collector (udp, tcp, tls or relp://HOST[:PORT]): \"192.168.1.5:514\""},
        {"", "not a syslog collector (udp, tcp, tls or relp://HOST[:PORT]): \"\""},
        {"http://h:80", "unknown syslog transport \"http\" (udp, tcp, tls or relp): \"http://h:80\""},
        {"://h:80", "unknown syslog transport \"\" (udp, tcp, tls or relp): \"://h:80\""},
        {"tlsx://h", "unknown syslog transport \"tlsx\" (udp, tcp, tls or relp): \"tlsx://h\""},
        {"udp://:514", "no host in the syslog collector: \"udp://:514\""},
        {"tls://", "no host in the syslog collector: \"tls://\""},
        {"udp://h:", "no port after the ':' in the syslog collector: \"udp://h:\""},
        {"tcp://[::1]:", "no port after the ':' in the syslog collector: \"tcp://[::1]:\""},
        {"udp://h:0", "port out of range 1-65535 in the syslog collector: \"udp://h:0\""},
        {"udp://h:65536", "port out of range 1-65535 in the syslog collector: \"udp://h:65536\""},
        {"udp://h:99999999999999999999", "port out of range 1-65535 in the syslog collector: "
                                         "\"udp://h:99999999999999999999\""},
        {"udp://h:-1", "not a port number in the syslog collector: \"udp://h:-1\""},
        {"udp://h:514/", "not a port number in the syslog collector: \"udp://h:514/\""},
        {"udp://h: 514", "not a port number in the syslog collector: \"udp://h: 514\""},
        {"udp://a b:514", "not a host name or IPv4 address in the syslog collector: \"udp://a b:514\""},
        {"udp://user@h:514", "not a host name or IPv4 address in the syslog collector: \"udp://user@h:514\""},
        {"udp://::1:514", "no host in the syslog collector: \"udp://::1:514\""},
        {"udp://fe80::1:514", "an IPv6 address needs brackets (tcp://[::1]:514): \"udp://fe80::1:514\""},
        {"udp://[::1:514", "no ']' after the IPv6 address: \"udp://[::1:514\""},
        {"udp://[h]:514", "not an IPv6 address in brackets: \"udp://[h]:514\""},
        {"udp://[::1]x:514", "unexpected text after the host in the syslog collector: \"udp://[::1]x:514\""},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_syslog_target(c.text);
        ASSERT_TRUE(std::holds_alternative<TargetError>(parsed)) << c.text;
        // Needs no extra output, since the expected message already quotes the input.
        EXPECT_EQ(std::get<TargetError>(parsed).message, c.message);
    }
}

} // namespace
} // namespace marovex::relay
