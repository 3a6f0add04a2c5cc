#pragma once

namespace marovex::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// Ctrl+C, as a shell reports a program ended by SIGINT (128 + 2).
inline constexpr int kExitInterrupted = 130;

} // namespace marovex::cli
