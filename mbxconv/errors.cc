#include "mbxconv/errors.h"

#include <cerrno>
#include <cstring>

#include "mbxconv/file_system.h"

namespace mbx {

namespace {

// The GNU strerror_r returns the text, the POSIX one fills |buffer|.
[[maybe_unused]] const char* describe(const char* text, const char*) {
  return text;
}
[[maybe_unused]] const char* describe(int failed, const char* buffer) {
  return failed == 0 ? buffer : "Unknown error";
}

}  // namespace

std::string error_line(std::string_view action, const std::string& path,
                       std::string_view reason) {
  std::string line = "error : cannot ";
  line += action;
  line += " '" + path + "'";
  if (!reason.empty()) {
    line += ": ";
    line += reason;
  }
  return line;
}

// strerror_r, for the rewriting threads call it too: strerror may share
// its buffer between threads.
std::string error_text(int error) {
  if (error == kOtherNames) return "it has other names (hard links)";
  if (error < 0) {
    switch (static_cast<FileKind>(-error)) {
      case FileKind::kDirectory:
        return "is a directory";
      case FileKind::kFifo:
        return "is a FIFO";
      case FileKind::kCharacterDevice:
        return "is a character device";
      case FileKind::kBlockDevice:
        return "is a block device";
      case FileKind::kSocket:
        return "is a socket";
      case FileKind::kSymbolicLink:
        return "is a symbolic link";
      case FileKind::kRegular:
        break;
    }
  }
  char buffer[256];
  return describe(strerror_r(error, buffer, sizeof buffer), buffer);
}

}  // namespace mbx
