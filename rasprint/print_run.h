// The whole of rasprint from its command line to the last printer byte.
#ifndef RASPRINT_PRINT_RUN_H_
#define RASPRINT_PRINT_RUN_H_

#include <cstdio>
#include <span>

#include "rasprint/platform.h"
#include "rasprint/row_transform.h"

namespace rasprint {

// Exit statuses.
constexpr int kExitPrinted = 0;
constexpr int kExitFailure = 1;
constexpr int kExitStoppedByKey = 2;
// A stop by signal n exits with 128 + n, as the shell reports a signal.

// Runs rasprint with |args|, the command-line arguments after the program
// name. Help and version go to |out|, messages to |err|. Returns the exit
// status.
int run_rasprint(std::span<const char* const> args, Platform& platform,
                 std::FILE* out, std::FILE* err);

}  // namespace rasprint

#endif  // RASPRINT_PRINT_RUN_H_
