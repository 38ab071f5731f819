#include "mbxconv/durable_file.h"

#include <cerrno>
#include <cstring>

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
  char buffer[256];
  return describe(strerror_r(error, buffer, sizeof buffer), buffer);
}

int give_owner(File& temp, const Owner& old) {
  Owner now;
  if (int error = temp.owner(now)) return error;
  if (now.uid != old.uid || now.gid != old.gid) {
    int error = temp.set_owner(old.uid, old.gid);
    // Not root: a member of the old group may still hand the file to it.
    if (error == EPERM && now.gid != old.gid) {
      error = temp.set_owner(now.uid, old.gid);
    }
    if (error != 0 && error != EPERM) return error;
  }
  // After the owner: a change of owner clears the set-id bits.
  return temp.set_mode(old.mode);
}

}  // namespace mbx
