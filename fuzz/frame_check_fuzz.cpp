// The simulated device's frame check on any datagram, against the tool's own codec: a frame that
// the device takes decodes to its body and BCC, and the encoder builds exactly that frame again;
// the tool's check of a whole frame takes the same frames.

#include "fuzz_support.h"

#include "frame_check.h"
#include "protocol/frame_codec.h"

using namespace marovex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> datagram(data, size);
    const auto checked = devsim::check_device_frame(datagram);
    FUZZ_REQUIRE(!devsim::frame_error_name(checked.error).empty());
    // The tool's own check agrees wherever both start bytes came (it takes a single one too).
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xFF) {
        FUZZ_REQUIRE(protocol::is_whole_device_frame(datagram) == checked.ok());
    }
    if (!checked.ok()) {
        FUZZ_REQUIRE(checked.body.empty());
        return 0;
    }

    FUZZ_REQUIRE(checked.body.size() >= 2 && size >= 6);
    std::uint8_t bcc = 0;
    for (const std::uint8_t b : checked.body) {
        bcc ^= b;
    }
    const std::string body = fuzz::hex_of(checked.body);
    FUZZ_REQUIRE(protocol::decode_device_frame(datagram) == "FFFF" + body + fuzz::hex_of({&bcc, 1}) + "FF");
    FUZZ_REQUIRE(checked.code() == checked.body[1]);
    FUZZ_REQUIRE(checked.data().size() == checked.body.size() - 2);

    if (size <= protocol::kMaxFrameBytes) {
        FUZZ_REQUIRE(protocol::encode_device_frame(body) ==
                     std::vector<std::uint8_t>(datagram.begin(), datagram.end()));
    }
    return 0;
}
