// The files rasprint keeps in its program's directory: rasprint.cfg and
// rasprint.printer.
#ifndef RASPRINT_PROGRAM_FILES_H_
#define RASPRINT_PROGRAM_FILES_H_

#include <limits.h>

#include <array>
#include <span>

#include "rasprint/control_sequence.h"
#include "rasprint/report.h"

namespace rasprint {

// Writes to |path| the path of the file |name| in the directory of
// |program|: the program's path up to its last separator, or the current
// directory when it names none. Returns false when the path does not fit;
// |path| then holds as much of it as fits.
bool path_beside_program(const char* program, const char* name,
                         std::span<char> path);

// The printer's own sequences, from rasprint.cfg: sent before the first
// row, before every row, and after the last.
struct Profile {
  ControlSequence start;
  ControlSequence row;
  ControlSequence end;
  std::array<char, PATH_MAX> path{};  // where it was read from
};

// Reads rasprint.cfg beside |program| into |profile|. A file that cannot be
// opened is named alone, one that cannot be read with the reason.
Step read_profile(const char* program, Profile& profile);

}  // namespace rasprint

#endif  // RASPRINT_PROGRAM_FILES_H_
