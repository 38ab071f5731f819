#include "rasprint/program_files.h"

#include <cstdio>
#include <cstring>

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

}  // namespace rasprint
