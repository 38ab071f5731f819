// The files rasprint keeps in its program's directory: rasprint.cfg and
// rasprint.printer.
#ifndef RASPRINT_PROGRAM_FILES_H_
#define RASPRINT_PROGRAM_FILES_H_

#include <span>

namespace rasprint {

// Writes to |path| the path of the file |name| in the directory of
// |program|: the program's path up to its last separator, or the current
// directory when it names none. Returns false when the path does not fit;
// |path| then holds as much of it as fits.
bool path_beside_program(const char* program, const char* name,
                         std::span<char> path);

}  // namespace rasprint

#endif  // RASPRINT_PROGRAM_FILES_H_
