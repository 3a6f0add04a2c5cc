/*
 * Feeds the upload receiver byte streams directly, without a socket or process, and checks the
 * answers, counters and image that result. The helpers build a stream as a sender would: the key
 * and telnet commands of kStart come first, then framed blocks with FF doubled, then EOT. Tables
 * of bad blocks and of faults set in the constructor each run through one shared test body. The
 * last tests check the trimming of a received image and the CRC on their own.
 */
#include "xmodem_receiver.h"

#include "wire_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace marovex::devsim {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kStart = wire("64 FF FD 00 FF FB 00");

// Block `number` as it goes over the link: every FF doubled.
Bytes wire_block(unsigned number, const Bytes& data) {
    // Number and complement are one byte each, so block 256 goes out as 00 FF and block 300 as 2C
    // D3.
    Bytes block{0x01, static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(255 - (number & 0xFF))};
    block.insert(block.end(), data.begin(), data.end());
    block.resize(3 + 128, 0x1A);
    unsigned sum = 0;
    for (std::size_t i = 3; i < block.size(); ++i) {
        sum += block[i];
    }
    block.push_back(static_cast<std::uint8_t>(sum));
    Bytes wire;
    // Runs over the finished block, header and checksum included; the sum was taken before
    // doubling. A block is therefore 132 bytes plus one for each FF in it.
    for (const std::uint8_t byte : block) {
        wire.push_back(byte);
        if (byte == 0xFF) {
            wire.push_back(0xFF);
        }
    }
    return wire;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

Bytes data_of_block(unsigned number) {
    Bytes data(128);
    for (std::size_t i = 0; i < data.size(); ++i) {
        // 13 is odd, so the 128 values within a block all differ, and the next block starts 7
        // higher. A lost, repeated or shifted byte thus shows in the image.
        data[i] = static_cast<std::uint8_t>(number * 7 + i * 13); // FF, FE and 00 all occur
    }
    return data;
}

TEST(XmodemReceiver, takesTheThreeByteFileOfTheSender) {
    XmodemReceiver receiver;
    // The checksum by hand: 41 + 42 + 43 is C6, 125 fill bytes of 1A add CB2, together D78, so the
    // last byte is 78.
    const Bytes stream = concat({kStart, wire("01 01 FE 41 42 43"), Bytes(125, 0x1A), wire("78 04")});
    const FeedResult result = receiver.feed(stream);
    EXPECT_EQ(result.answers, wire("06 06"));
    EXPECT_TRUE(result.image_done);
    // The receiver keeps the full block of 128 bytes; only finished_image() takes the fill off.
    EXPECT_EQ(finished_image(receiver.image(), 0, true), wire("41 42 43"));
    EXPECT_EQ(receiver.image().size(), 128u);
}

TEST(XmodemReceiver, givesTheSameAnswersHoweverTheStreamIsCut) {
    // 300 blocks: the block number wraps from FF (doubled on the wire) to 00.
    Bytes stream = kStart;
    Bytes image;
    for (unsigned n = 1; n <= 300; ++n) {
        const Bytes data = data_of_block(n);
        image.insert(image.end(), data.begin(), data.end());
        const Bytes block = wire_block(n, data);
        stream.insert(stream.end(), block.begin(), block.end());
    }
    stream.push_back(0x04);
    // One ACK for each of the 300 blocks and one for EOT.
    Bytes expected_answers(301, 0x06);

    // Pieces of 1 cut between the two bytes of each doubled FF and inside the telnet commands. 131
    // and 133 lie just beside the 132 bytes of a block without FF, so the cuts move through the
    // blocks. The larger pieces hold many blocks in one call.
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{2}, std::size_t{131}, std::size_t{133}, std::size_t{4096}, stream.size()}) {
        XmodemReceiver receiver;
        Bytes answers;
        bool done = false;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            const auto end = std::min(stream.size(), at + piece);
            const FeedResult result = receiver.feed(std::span(stream).subspan(at, end - at));
            answers.insert(answers.end(), result.answers.begin(), result.answers.end());
            // The end may be reported by a call whose result is then replaced, so it is collected
            // over all pieces.
            done = done || result.image_done;
        }
        EXPECT_EQ(answers, expected_answers) << "pieces of " << piece;
        EXPECT_TRUE(done);
        EXPECT_EQ(receiver.image(), image) << "pieces of " << piece;
        // An FF at the end of one piece must be joined with its pair in the next; otherwise it
        // would be counted here.
        EXPECT_EQ(receiver.counters().iac_errors, 0u);
    }
}

struct BadBlockCase {
    const char* name;
    Bytes after_block_1; // what follows a good block 1
    const char* answer;
    // A pointer to member lets each row name the counter that its block must raise to exactly 1.
    std::uint64_t ReceiverCounters::*counter;
};

class XmodemBadBlock : public ::testing::TestWithParam<BadBlockCase> {};

TEST_P(XmodemBadBlock, isAnsweredAndCounted) {
    XmodemReceiver receiver;
    receiver.feed(concat({kStart, wire_block(1, data_of_block(1))}));
    const FeedResult result = receiver.feed(GetParam().after_block_1);
    EXPECT_EQ(result.answers, wire(GetParam().answer));
    EXPECT_EQ(receiver.counters().*GetParam().counter, 1u);
}

// Takes the bytes by value, so the caller's block stays as it was; at() throws if the position is
// outside. Positions count wire bytes, which match block positions only while no FF comes before
// them.
Bytes with_byte(Bytes wire, std::size_t at, std::uint8_t value) {
    wire.at(at) = value;
    return wire;
}

// Block 2 with 128 bytes of 11 has complement FD and sum 880, so FC at position 2 and 00 instead
// of 80 at position 131 are wrong. A repeat of block 1 gets an ACK, as a sender that missed the
// first one needs in order to go on. In the undoubled row the data is FF and 127 zeros, so the sum
// is FF, which is doubled correctly.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmodemBadBlock,
    ::testing::Values(
        BadBlockCase{"wrongComplement", with_byte(wire_block(2, Bytes(128, 0x11)), 2, 0xFC), "15",
                     &ReceiverCounters::blocks_bad},
        BadBlockCase{"wrongSum", with_byte(wire_block(2, Bytes(128, 0x11)), 131, 0x00), "15",
                     &ReceiverCounters::blocks_bad},
        BadBlockCase{"outOfSequence", wire_block(3, Bytes(128, 0x11)), "15", &ReceiverCounters::blocks_bad},
        BadBlockCase{"repeatOfTheLastBlock", wire_block(1, data_of_block(1)), "06", &ReceiverCounters::blocks_repeated},
        // A sender that forgot to double one FF: counted, the byte still taken as data.
        BadBlockCase{"undoubledFf", concat({wire("01 02 FD FF"), Bytes(127, 0x00), wire("FF FF")}), "06",
                     &ReceiverCounters::iac_errors},
        BadBlockCase{"strayByteBetweenBlocks", wire("43"), "", &ReceiverCounters::stray_bytes}),
    [](const auto& info) { return std::string(info.param.name); });

// The command is FF FB 00 where FF FD 00 should come first. The block after it holds no 64, so
// nothing starts the transfer again and the block is neither answered nor counted as good.
TEST(XmodemReceiver, wrongTelnetCommandSendsItBackToWaitForTheKey) {
    XmodemReceiver receiver;
    const FeedResult result = receiver.feed(concat({wire("64 FF FB 00"), wire_block(1, Bytes(128, 0x11))}));
    EXPECT_TRUE(result.answers.empty());
    EXPECT_EQ(receiver.counters().telnet_errors, 1u);
    EXPECT_EQ(receiver.counters().blocks_ok, 0u);
}

struct FaultCase {
    const char* name;
    ReceiverFaults faults;
    const char* answers; // to the start, blocks 1 to 3 and EOT
    LinkAction action;
};

class XmodemFault : public ::testing::TestWithParam<FaultCase> {};

// Everything goes in with one call, so blocks behind the one that triggers a fault are already in
// the input and must still get no answer where the row lists none.
TEST_P(XmodemFault, changesTheAnswersAsTold) {
    XmodemReceiver receiver(GetParam().faults);
    Bytes stream = kStart;
    for (unsigned n = 1; n <= 3; ++n) {
        const Bytes block = wire_block(n, data_of_block(n));
        stream.insert(stream.end(), block.begin(), block.end());
    }
    stream.push_back(0x04);
    const FeedResult result = receiver.feed(stream);
    EXPECT_EQ(result.answers, wire(GetParam().answers));
    EXPECT_EQ(result.action, GetParam().action);
}

// The block that triggers a close, a restart or the end of ACKs still gets its own ACK. With
// stop_ack_after EOT goes unanswered too, while nak_all refuses the three blocks but accepts EOT.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmodemFault,
    ::testing::Values(FaultCase{"none", {}, "06 06 06 06", LinkAction::none},
                      FaultCase{"closeAfterBlock2", {.close_after_block = 2}, "06 06", LinkAction::close},
                      FaultCase{"restartAfterBlock1", {.restart_after_block = 1}, "06", LinkAction::restart},
                      FaultCase{"stopAckAfterBlock1", {.stop_ack_after = 1}, "06", LinkAction::none},
                      FaultCase{"nakAll", {.nak_all = true}, "15 15 15 06", LinkAction::none}),
    [](const auto& info) { return std::string(info.param.name); });

// A size of 0 means no hint, and 9 is more than the 5 bytes present, so both leave the length
// alone. Stripping takes only the trailing 1A bytes; the one between 41 and 42 is data and stays.
TEST(FinishedImage, cutsToTheSizeHintAndStripsTheFillWhenTold) {
    const Bytes image = wire("41 1A 42 1A 1A");
    EXPECT_EQ(finished_image(image, 0, false), image);
    EXPECT_EQ(finished_image(image, 4, false), wire("41 1A 42 1A"));
    EXPECT_EQ(finished_image(image, 0, true), wire("41 1A 42"));
    EXPECT_EQ(finished_image(image, 9, false), image);
}

TEST(Crc32, matchesTheZlibCheckValue) {
    const std::string check = "123456789";
    EXPECT_EQ(crc32(std::span(reinterpret_cast<const std::uint8_t*>(check.data()), check.size())), 0xCBF43926u);
    EXPECT_EQ(crc32({}), 0u);
}

} // namespace
} // namespace marovex::devsim
