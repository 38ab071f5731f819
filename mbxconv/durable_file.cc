#include "mbxconv/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mbx {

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

std::string errno_text() { return std::strerror(errno); }

bool write_bytes(std::FILE* file, std::span<const std::uint8_t> bytes,
                 std::string& reason) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    reason = errno_text();
    return false;
  }
  return true;
}

bool sync_file(std::FILE* file, std::string& reason) {
  if (std::fflush(file) != 0 || fsync(fileno(file)) != 0) {
    reason = errno_text();
    return false;
  }
  return true;
}

bool sync_and_close(dos::UniqueFile file, std::string& reason) {
  bool synced = sync_file(file.get(), reason);
  if (std::fclose(file.release()) != 0 && synced) {
    reason = errno_text();
    return false;
  }
  return synced;
}

bool close_file(dos::UniqueFile file, std::string& reason) {
  if (std::fclose(file.release()) != 0) {
    reason = errno_text();
    return false;
  }
  return true;
}

bool sync_file_system(const std::string& path, std::string& reason) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    reason = errno_text();
    return false;
  }
  bool synced = syncfs(fd) == 0;
  if (!synced) reason = errno_text();
  close(fd);
  return synced;
}

bool sync_directory(const std::string& path, std::string& reason) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    reason = errno_text();
    return false;
  }
  bool synced = fsync(fd) == 0;
  if (!synced) reason = errno_text();
  close(fd);
  return synced;
}

bool rename_file(const std::string& from, const std::string& to,
                 std::string& reason) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    reason = errno_text();
    return false;
  }
  return true;
}

}  // namespace mbx
