#pragma once

// Reading of an integer typed into an edit, or of a decimal field of a reply, with a default
// for every text that is not an integer.

#include <cstdint>
#include <string_view>

namespace marovex::base {

// Leading spaces and tabs are skipped; then an optional '+' or '-'; then decimal digits, or hex
// digits (either case) after "$", "x", "X", "0x" or "0X". The number must end the text: a trailing
// blank, a stray character or a missing digit gives `fallback`, as does the empty text.
//
// Range: a decimal number must lie in -2147483648..2147483647. Hex digits give a 32-bit pattern
// (at most 0xFFFFFFFF, leading zeros allowed) read as a two's-complement number, so "$FFFFFFFF" is
// -1 and "$80000000" is -2147483648; a '-' before hex digits negates that value modulo 2^32
// ("-$1" is -1, "-$FFFFFFFF" is 1). More than 32 bits of hex gives `fallback`.
std::int32_t read_int_or(std::string_view text, std::int32_t fallback);

} // namespace marovex::base
