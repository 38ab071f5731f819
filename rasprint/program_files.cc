#include "rasprint/program_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/dos_line_reader.h"

namespace rasprint {

bool path_beside_program(const char* program, const char* name,
                         std::span<char> path) {
  const char* slash = std::strrchr(program, '/');
  const int directory_length =
      slash == nullptr ? 0 : static_cast<int>(slash - program + 1);
  const int length = std::snprintf(path.data(), path.size(), "%.*s%s",
                                   directory_length, program, name);
  return length >= 0 && static_cast<std::size_t>(length) < path.size();
}

Step read_profile(const char* program, Profile& profile) {
  const char* path = profile.path.data();
  int fd = path_beside_program(program, "rasprint.cfg", profile.path)
               ? open(path, O_RDONLY | O_CLOEXEC)
               : -1;
  if (fd < 0) return Step::failed(Action::kOpen, path, Reason());
  dos::LineReader reader(fd);
  read_sequence(profile.start, reader);
  read_sequence(profile.row, reader);
  read_sequence(profile.end, reader);
  close(fd);
  // A file that opens but cannot be read (a directory, an I/O error)
  // would otherwise pass for an empty one, and the page would reach the
  // printer without the bytes that set it up.
  if (reader.failed()) {
    return Step::failed(Action::kRead, path, Reason::of_errno(reader.error()));
  }
  return {};
}

}  // namespace rasprint
