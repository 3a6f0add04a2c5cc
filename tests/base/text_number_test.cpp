/*
 * Runs read_int_or over tables of texts, each paired with the integer it has to give. One test
 * body serves the decimal, hex and refused tables and passes the same default for each row, so a
 * row that expects kDefault says its text is refused.
 */
#include "base/text_number.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace marovex::base {
namespace {

// No accepted text in the tables reads as 15, so this result can only mean the default.
constexpr std::int32_t kDefault = 15;

struct NumberCase {
    const char* text;
    std::int32_t value;
};

class ReadIntOr : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ReadIntOr, readsTheNumberOrGivesTheDefault) {
    EXPECT_EQ(read_int_or(GetParam().text, kDefault), GetParam().value) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(Decimal, ReadIntOr,
                         ::testing::Values(NumberCase{"250", 250}, NumberCase{"0", 0}, NumberCase{"007", 7},
                                           NumberCase{"  \t42", 42}, NumberCase{"+5", 5}, NumberCase{"-5", -5},
                                           NumberCase{"2147483647", 2147483647}, NumberCase{"-2147483648", INT32_MIN},
                                           NumberCase{"2147483648", kDefault}, NumberCase{"-2147483649", kDefault},
                                           NumberCase{"99999999999999999999", kDefault}));

// The digits fill a 32-bit pattern read as two's complement, and the sign applies afterwards:
// $FFFFFFFF is -1, so -$FFFFFFFF is 1. Leading zeros do not count towards the width, but
// $100000000 needs a 33rd bit and is refused.
INSTANTIATE_TEST_SUITE_P(Hex, ReadIntOr,
                         ::testing::Values(NumberCase{"$10", 16}, NumberCase{"x1f", 31}, NumberCase{"X1F", 31},
                                           NumberCase{"0x64", 100}, NumberCase{"0XaB", 171}, NumberCase{"-$10", -16},
                                           NumberCase{"$7FFFFFFF", 2147483647}, NumberCase{"$80000000", INT32_MIN},
                                           NumberCase{"$FFFFFFFF", -1}, NumberCase{"-$FFFFFFFF", 1},
                                           NumberCase{"$00000000FF", 255}, NumberCase{"$100000000", kDefault}));

// Blanks are skipped in front only: "12 " is refused.
INSTANTIATE_TEST_SUITE_P(
    NotANumber, ReadIntOr,
    ::testing::Values(NumberCase{"", kDefault}, NumberCase{"   ", kDefault}, NumberCase{"abc", kDefault},
                      NumberCase{"12 ", kDefault}, NumberCase{"1 2", kDefault}, NumberCase{"-", kDefault},
                      NumberCase{"+-1", kDefault}, NumberCase{"- 1", kDefault}, NumberCase{"$", kDefault},
                      NumberCase{"0x", kDefault}, NumberCase{"$-1", kDefault}, NumberCase{"0A", kDefault},
                      NumberCase{"1F", kDefault}, NumberCase{"12.5", kDefault}, NumberCase{"0x0x1", kDefault}));

} // namespace
} // namespace marovex::base
