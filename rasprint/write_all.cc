/*
 * A loop offers the unwritten tail to write until none remains.
 */
#include "rasprint/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace rasprint {

int write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // Nothing was written, so the same tail is retried.
      if (errno == EINTR) continue;
      return errno;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace rasprint
