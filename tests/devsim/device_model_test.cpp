/*
 * Drives the simulated device with frames written as hex text, which wire() turns into bytes, and
 * compares the answers byte for byte. The frame check is tested alone first, because the device
 * model answers a control frame only after it passes. Single commands then go to a fresh device
 * each, while the later tests send several to one device to show what it remembers and what a
 * restart changes. Discovery requests take a separate path without framing. The log source is
 * independent of the model and is tested on the datagrams it produces.
 */
#include "device_model.h"
#include "frame_check.h"
#include "log_source.h"

#include "wire_text.h"

#include <gtest/gtest.h>

#include <string>

namespace marovex::devsim {
namespace {

// A frame is FF FF, the body, a check byte and FF. Between the start and the end, FF travels as FE
// 01 and FE as FE 00, so a raw FF there is an error.
struct CheckCase {
    const char* name;
    const char* datagram;
    FrameError error;
    const char* body; // RSCTL, code and data, unescaped
};

class CheckDeviceFrame : public ::testing::TestWithParam<CheckCase> {};

// A rejected frame must also give an empty body, so no part of a damaged command reaches the
// caller.
TEST_P(CheckDeviceFrame, acceptsOnlyWholeWellFormedFrames) {
    const CheckedFrame frame = check_device_frame(wire(GetParam().datagram));
    EXPECT_EQ(frame_error_name(frame.error), frame_error_name(GetParam().error));
    EXPECT_EQ(frame.body, wire(GetParam().body));
}

// The check byte is the XOR of the unescaped body: 08 ^ E0 = E8 for the reset. It is escaped like
// the rest: in escapedBcc the XOR is FF and travels as FE 01. The reset's six bytes are the
// shortest accepted frame here; one byte less is too_short. singleStartByte carries a correct
// check byte (3B), so only its start can be the reason for the refusal.
INSTANTIATE_TEST_SUITE_P(
    Vectors, CheckDeviceFrame,
    ::testing::Values(CheckCase{"reset", "FF FF 08 E0 E8 FF", FrameError::none, "08 E0"},
                      CheckCase{"escapedAddressBytes",
                                "FF FF 08 E8 01 C0 A8 01 FE 00 FE 01 FE 01 FE 01 00 C0 A8 01 01 E1 FF",
                                FrameError::none, "08 E8 01 C0 A8 01 FE FF FF FF 00 C0 A8 01 01"},
                      CheckCase{"escapedBcc", "FF FF 08 E6 00 01 10 FE 01 FF", FrameError::none, "08 E6 00 01 10"},
                      CheckCase{"badBcc", "FF FF 08 E1 00 00 FF", FrameError::bad_bcc, ""},
                      CheckCase{"badEscape", "FF FF 08 E1 FE 05 E9 FF", FrameError::bad_escape, ""},
                      CheckCase{"escapeRightBeforeTheEnd", "FF FF 08 E1 00 FE FF", FrameError::bad_escape, ""},
                      CheckCase{"missingEnd", "FF FF 08 E1 00 E9", FrameError::bad_end, ""},
                      CheckCase{"unescapedFfInside", "FF FF 08 E6 00 01 10 FF FF", FrameError::stray_ff, ""},
                      CheckCase{"singleStartByte", "FF 08 3E 00 C0 A8 01 64 3B FF", FrameError::bad_start, ""},
                      CheckCase{"noBcc", "FF FF 08 E0 FF", FrameError::too_short, ""},
                      CheckCase{"discoveryRequest", "41 41", FrameError::too_short, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The addresses are numbers with the first octet in the highest byte: C0 A8 01 C9 is
// 192.168.1.201. Everything else keeps its default, and the expected replies below depend on those
// defaults.
DeviceConfig device_201() {
    DeviceConfig config;
    config.address = 0xC0A801C9; // 192.168.1.201
    config.gateway = 0xC0A80101;
    return config;
}

struct ReplyCase {
    const char* name;
    const char* command; // a frame as the tool sends it
    const char* reply;   // empty: no reply
};

class ControlReply : public ::testing::TestWithParam<ReplyCase> {};

// Each vector gets its own device, so no setting carries over from one to the next. The frame is
// asserted first because a refused frame gives no reply either, and a mistyped vector would then
// pass as a command that is not answered.
TEST_P(ControlReply, answersACommandOfAFreshDevice) {
    DeviceModel device(device_201());
    const ControlOutcome outcome = device.on_control(wire(GetParam().command));
    ASSERT_TRUE(outcome.frame.ok());
    EXPECT_EQ(outcome.reply.value_or(Bytes{}), wire(GetParam().reply));
}

// A reply carries the command's code with its two hex digits swapped: E8 is answered by 8E, E1 by
// 1E. An unknown code gets EE with that code as its data. The byte after the reply code in a
// registration is 00 with the chosen address, or 01 with a zero address when none fits. The query
// vectors show the defaults of a fresh device.
INSTANTIATE_TEST_SUITE_P(
    Vectors, ControlReply,
    ::testing::Values(
        // Status 00 and the three addresses as received; 192.168.1.254 and the mask travel escaped.
        ReplyCase{"setAddress", "FF FF 08 E8 01 C0 A8 01 FE 00 FE 01 FE 01 FE 01 00 C0 A8 01 01 E1 FF",
                  "FF FF 08 8E 00 C0 A8 01 FE 00 FE 01 FE 01 FE 01 00 C0 A8 01 01 86 FF"},
        ReplyCase{"version", "FF FF 08 E1 00 E9 FF",
                  "FF FF 08 1E 00 01 02 03 04 32 30 32 30 2D 30 34 2D 31 36 20 31 30 3A 33 30 09 FF"},
        ReplyCase{"boxStateSet", "FF FF 08 E2 01 C0 A8 01 0A 01 00 89 FF", "FF FF 08 2E 00 C0 A8 01 0A 01 00 44 FF"},
        ReplyCase{"boxStateOfAFreshDeviceIsItsOwnAddress", "FF FF 08 E2 00 EA FF",
                  "FF FF 08 2E 00 C0 A8 01 C9 00 00 86 FF"},
        // 10.0.0.7 is not in 192.168.1.0/24; 192.168.1.5 is the first that is.
        ReplyCase{"registrationChoosesTheFirstAddressOfItsSubnet",
                  "FF FF 08 E3 01 03 0A 00 00 07 C0 A8 01 05 C0 A8 01 0A EB FF", "FF FF 08 3E 00 C0 A8 01 05 5A FF"},
        ReplyCase{"registrationWithoutAnAddressOfItsSubnet", "FF FF 08 E3 01 01 0A 00 00 07 E6 FF",
                  "FF FF 08 3E 01 00 00 00 00 37 FF"},
        ReplyCase{"strategyQuery", "FF FF 08 E4 00 00 00 00 EC FF", "FF FF 08 4E 00 00 05 05 46 FF"},
        ReplyCase{"strategySet", "FF FF 08 E4 01 01 0A 14 F2 FF", "FF FF 08 4E 01 01 0A 14 58 FF"},
        ReplyCase{"synchronisationSet", "FF FF 08 E6 00 01 10 FE 01 FF", "FF FF 08 6E 00 01 10 77 FF"},
        ReplyCase{"synchronisationQuery", "FF FF 08 E6 02 00 00 EC FF", "FF FF 08 6E 00 00 0F 69 FF"},
        ReplyCase{"locateIsNotAnswered", "FF FF 08 E9 00 E1 FF", ""},
        ReplyCase{"resetIsNotAnswered", "FF FF 08 E0 E8 FF", ""},
        ReplyCase{"unknownCommandGetsEe", "FF FF 08 E5 ED FF", "FF FF 08 EE E5 03 FF"}),
    [](const auto& info) { return std::string(info.param.name); });

// 08 ^ E1 ^ 00 is E9, but the frame carries 00. It must count as bad only, not as both bad and
// received.
TEST(DeviceModel, badFrameIsCountedAndNotAnswered) {
    DeviceModel device(device_201());
    const ControlOutcome outcome = device.on_control(wire("FF FF 08 E1 00 00 FF"));
    EXPECT_FALSE(outcome.reply);
    EXPECT_EQ(device.counters().frames_bad, 1u);
    EXPECT_EQ(device.counters().frames_ok, 0u);
}

// The query must go to the same device as the set. Its reply equals the reply to the set, whereas
// a fresh device would report its own address.
TEST(DeviceModel, boxStateSetIsReadBack) {
    DeviceModel device(device_201());
    device.on_control(wire("FF FF 08 E2 01 C0 A8 01 0A 01 00 89 FF"));
    EXPECT_EQ(device.on_control(wire("FF FF 08 E2 00 EA FF")).reply, wire("FF FF 08 2E 00 C0 A8 01 0A 01 00 44 FF"));
}

// Runs the same sequence with and without readdress, so the address found at the end can differ
// only because of that setting.
TEST(DeviceModel, restartForgetsTheReceiverAndTakesTheNewAddressOnlyWhenAsked) {
    for (const bool readdress : {false, true}) {
        DeviceConfig config = device_201();
        config.readdress = readdress;
        DeviceModel device(config);
        device.on_control(wire("FF FF 08 E3 01 01 C0 A8 01 0A 88 FF"));
        // Makes sure that there is a receiver to forget; otherwise the check after the reset would
        // pass without proving anything.
        ASSERT_EQ(device.receiver(), 0xC0A8010Au);
        // New address 192.168.1.100, then the reset frame.
        device.on_control(wire("FF FF 08 E8 01 C0 A8 01 64 FE 01 FE 01 FE 01 00 C0 A8 01 01 7B FF"));
        // The reset is handled inside on_control: the receiver is already gone when it returns,
        // and the restart flag tells the caller about it.
        const ControlOutcome reset = device.on_control(wire("FF FF 08 E0 E8 FF"));
        EXPECT_TRUE(reset.restart);
        EXPECT_FALSE(device.receiver());
        // Discovery shows which address is in use: 64 is 100, the new one, and C9 is 201, the old
        // one.
        EXPECT_EQ(device.on_discovery(wire("41 41")).at(0), wire(readdress ? "C0 A8 01 64" : "C0 A8 01 C9"));
    }
}

// The new version needs two steps in this order: the image is received, then the device restarts.
// Either one alone leaves 03 04 in the reply.
TEST(DeviceModel, aReceivedImageRunsItsVersionFromTheNextRestart) {
    DeviceConfig config = device_201();
    config.upgraded_application_version = std::array<std::uint8_t, 2>{0x04, 0x05};
    DeviceModel device(config);
    // The application version's two bytes in the version reply FF FF 08 1E 00 pp pp aa aa ...
    const auto application_version = [&] {
        // Seven bytes come before the application version: two start bytes, 08, 1E, 00 and the two
        // platform bytes. The fixed offset holds because none of these needs an escape. value()
        // throws if there is no reply, which fails the test.
        const Bytes reply = device.on_control(wire("FF FF 08 E1 00 E9 FF")).reply.value();
        return Bytes(reply.begin() + 7, reply.begin() + 9);
    };
    device.restart();
    EXPECT_EQ(application_version(), wire("03 04")) << "a restart without an image keeps the version";
    device.image_received();
    EXPECT_EQ(application_version(), wire("03 04")) << "the old firmware runs until the restart";
    device.restart();
    EXPECT_EQ(application_version(), wire("04 05"));
}

// The device's own answer comes first and the flood is added to it, 1 + 300 = 301 answers. The
// last one ends in 01 2C, which is 300. A request with one byte more than 41 41 is not answered,
// only counted.
TEST(DeviceModel, discoveryAnswersAaWithItsAddressAndFloodsWhenAsked) {
    DeviceConfig config = device_201();
    config.scan_flood = 300;
    DeviceModel device(config);
    const std::vector<Bytes> answers = device.on_discovery(wire("41 41"));
    ASSERT_EQ(answers.size(), 301u);
    EXPECT_EQ(answers[0], wire("C0 A8 01 C9"));
    EXPECT_EQ(answers[300], wire("0A 00 01 2C"));
    EXPECT_TRUE(device.on_discovery(wire("41 41 00")).empty());
    EXPECT_EQ(device.counters().scan_other, 1u);
}

// The same query is sent in each mode and compared with the normal reply. Truncated loses the last
// two bytes, the check byte and the end; garbage keeps the length but not the content; silent
// gives nothing.
TEST(DeviceModel, faultyReplyModesKeepOrCutTheLength) {
    const Bytes normal = wire("FF FF 08 4E 00 00 05 05 46 FF");
    for (const ReplyMode mode : {ReplyMode::truncated, ReplyMode::garbage, ReplyMode::silent}) {
        DeviceConfig config = device_201();
        config.reply_mode = mode;
        DeviceModel device(config);
        const auto reply = device.on_control(wire("FF FF 08 E4 00 00 00 00 EC FF")).reply;
        if (mode == ReplyMode::silent) {
            EXPECT_FALSE(reply);
        } else if (mode == ReplyMode::truncated) {
            EXPECT_EQ(reply, Bytes(normal.begin(), normal.end() - 2));
        } else {
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->size(), normal.size());
            EXPECT_NE(reply, normal);
        }
    }
}

TEST(LogSource, numbersEachPortOnItsOwnAndKeepsGbkCharactersWhole) {
    LogSource logs("192.168.1.201", {6085, 32776}, 0);
    const LogDatagram first = logs.next();
    const LogDatagram binary = logs.next();
    const LogDatagram second = logs.next();
    EXPECT_EQ(first.port, 6085);
    EXPECT_EQ(std::string(first.bytes.begin(), first.bytes.begin() + 17), "#1 192.168.1.201 ");
    EXPECT_EQ(first.bytes[17], 0xB3); // 车 in code page 936 is B3 B5
    EXPECT_EQ(first.bytes[18], 0xB5);
    EXPECT_EQ(std::string(second.bytes.begin(), second.bytes.begin() + 3), "#2 ");
    EXPECT_EQ(Bytes(binary.bytes.begin(), binary.bytes.begin() + 6), wire("00 00 00 01 00 01"));

    // 18 bytes leave room for the head and half of the first character: it is left out and filled.
    LogSource cut("192.168.1.201", {58888}, 18);
    // A size other than 0 is met exactly: 17 bytes of head and one "-" make 18. Half a character
    // would be unreadable in code page 936.
    const Bytes text = cut.next().bytes;
    ASSERT_EQ(text.size(), 18u);
    EXPECT_EQ(text[17], '-');
}

} // namespace
} // namespace marovex::devsim
