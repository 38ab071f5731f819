// The whole of rasprint from its command line to the last printer byte.
#ifndef RASPRINT_PRINT_RUN_H_
#define RASPRINT_PRINT_RUN_H_

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "rasprint/platform.h"

namespace rasprint {

constexpr std::size_t kRowBytes = 80;  // 640 pixels, bit 7 leftmost
using Row = std::array<std::uint8_t, kRowBytes>;

// Exit statuses.
constexpr int kExitPrinted = 0;
constexpr int kExitFailure = 1;
constexpr int kExitStoppedByKey = 2;
// A stop by signal n exits with 128 + n, as the shell reports a signal.

// The bytes sent for |row|: mirrored (columns and bits reversed) when
// |mirror| is set, then combined with |invert_mask| by exclusive or.
Row transform_row(std::span<const std::uint8_t, kRowBytes> row, bool mirror,
                  std::uint8_t invert_mask);

// Runs rasprint with |args|, the command-line arguments after the program
// name. Messages go to |err|. Returns the exit status.
int run_rasprint(const std::vector<std::string>& args, Platform& platform,
                 std::FILE* err);

}  // namespace rasprint

#endif  // RASPRINT_PRINT_RUN_H_
