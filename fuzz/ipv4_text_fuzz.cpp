// Address text in the classic dotted forms, read into 32 bits and written as eight hex digits, and
// read against the C library's inet_aton (and the plain dotted form against its inet_pton): glibc's is the same BSD
// parser (the fuzz build is Linux only; other platforms' parsers differ in the corners, which is why the tool has its
// own).

#include "fuzz_support.h"

#include "base/ipv4_text.h"
#include "protocol/frame_codec.h"

#include <arpa/inet.h>

#include <cstdio>

using namespace marovex;

namespace {

std::string dotted(std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                  address & 0xFF);
    return text;
}

bool ends_address(char c) {
    return c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::as_text(data, size);
    const auto address = base::parse_ipv4(text);
    const std::string hex = protocol::ipv4_to_hex(text);
    FUZZ_REQUIRE(hex.size() == 8 && fuzz::is_lower_hex(hex));

    char expected[9];
    std::snprintf(expected, sizeof expected, "%08x", address.value_or(0xFFFFFFFFu));
    FUZZ_REQUIRE(hex == expected);

    // inet_aton reads a C string: the text up to its first NUL, which ends an address anyway.
    in_addr reference{};
    const bool accepted = inet_aton(std::string(text).c_str(), &reference) != 0;
    FUZZ_REQUIRE(accepted == address.has_value());
    FUZZ_REQUIRE(!accepted || *address == ntohl(reference.s_addr));

    // The plain dotted form: exactly the texts that the four-part form writes, and those that
    // glibc's inet_pton takes.
    const auto plain = base::parse_dotted_ipv4(text);
    FUZZ_REQUIRE(plain.has_value() == (address && text == dotted(*address)));
    FUZZ_REQUIRE(!plain || plain == address);
    if (text.find('\0') == std::string_view::npos) {
        in_addr strict{};
        FUZZ_REQUIRE((inet_pton(AF_INET, std::string(text).c_str(), &strict) == 1) == plain.has_value());
    }

    if (address) {
        // The four-part form of any address reads back as the same address.
        FUZZ_REQUIRE(base::parse_ipv4(dotted(*address)) == address);
        // The address ends at a blank: whatever follows one does not count.
        bool ended = false;
        for (const char c : text) {
            ended = ended || ends_address(c);
        }
        if (!ended) {
            FUZZ_REQUIRE(base::parse_ipv4(std::string(text) + " x.y") == address);
            FUZZ_REQUIRE(!base::parse_ipv4(std::string(text) + "x"));
        }
    }
    return 0;
}
