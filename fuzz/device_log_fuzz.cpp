// Device log datagrams on each of the four log ports and on any other port. The first input byte
// picks the port, the second the length of the sender's text, which follows; the rest is the
// datagram.

#include "fuzz_support.h"

#include "discovery/device_log.h"

#include <algorithm>

using namespace marovex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::uint8_t pick = data[0];
    const std::size_t sender_size = std::min<std::size_t>(data[1] % 32, size - 2);
    const auto sender = fuzz::as_text(data + 2, sender_size);
    const std::span<const std::uint8_t> datagram(data + 2 + sender_size, size - 2 - sender_size);
    const std::uint16_t port =
        pick < 4 * 60 ? discovery::kDeviceLogPorts[pick % 4] : static_cast<std::uint16_t>(pick * 257 + sender_size);

    const auto line = discovery::device_log_line(port, sender, datagram);
    const auto read = datagram.first(std::min(datagram.size(), discovery::kDeviceLogReadBytes));
    const std::string start = "<-[" + std::string(sender) + "]  ";

    if (port == discovery::kTextLogPort || port == discovery::kTextLogPort2) {
        FUZZ_REQUIRE(line && line->text().starts_with(start) && !line->hex());
        const std::string_view body = line->body();
        FUZZ_REQUIRE(line->text().size() == start.size() + body.size());
        // The bytes up to the first zero byte, unchanged.
        FUZZ_REQUIRE(body.size() <= read.size() && body.find('\0') == std::string_view::npos);
        FUZZ_REQUIRE(std::equal(body.begin(), body.end(), read.begin(),
                                [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; }));
        FUZZ_REQUIRE(body.size() == read.size() || read[body.size()] == 0);
    } else if (port == discovery::kHexLogPort) {
        FUZZ_REQUIRE(line && line->text().starts_with(start) && line->hex());
        FUZZ_REQUIRE(line->text().substr(start.size()) == fuzz::hex_of(read) && line->body() == fuzz::hex_of(read));
    } else {
        FUZZ_REQUIRE(!line);
        return 0;
    }
    FUZZ_REQUIRE(line->sender() == sender && line->port() == port);
    return 0;
}
