#include "rasprint/device_printer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "rasprint/write_all.h"

namespace rasprint {

DevicePrinter::~DevicePrinter() {
  if (fd_ >= 0) close(fd_);
}

Reason DevicePrinter::open(const char* path, bool regular_file_allowed) {
  // Only a FIFO is opened without waiting: a printer port may take the
  // flag as a wish to skip its own checks.
  struct stat info {};
  const bool fifo = stat(path, &info) == 0 && S_ISFIFO(info.st_mode);
  fd_ = ::open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC | (fifo ? O_NONBLOCK : 0));
  waiting_for_reader_ = fd_ < 0 && fifo && errno == ENXIO;
  if (fd_ < 0 || fstat(fd_, &info) != 0) return Reason::of_errno(errno);
  // Writes wait for the reader as they would on a printer port.
  if (fifo) fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  // A printer port gets every row as soon as it is complete.
  each_row_ = S_ISCHR(info.st_mode);
  if (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode)) return {};
  // Any other regular file would be emptied by mistake and lost.
  if (!S_ISREG(info.st_mode) || !regular_file_allowed) {
    return Reason("not a character device or FIFO");
  }
  // A regular file sink holds exactly this page.
  if (info.st_size > 0 && ftruncate(fd_, 0) != 0) {
    return Reason::of_errno(errno);
  }
  return {};
}

Reason DevicePrinter::write(std::span<const std::uint8_t> bytes) {
  int error = write_all(fd_, bytes);
  return error == 0 ? Reason() : Reason::of_errno(error);
}

}  // namespace rasprint
