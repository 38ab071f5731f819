#include "mbxconv/file_system.h"

namespace mbx {

int read_fully(File& file, std::span<std::uint8_t> buffer, std::size_t& got) {
  got = 0;
  while (got < buffer.size()) {
    std::size_t n = 0;
    if (int error = file.read(buffer.subspan(got), n)) return error;
    if (n == 0) break;
    got += n;
  }
  return 0;
}

std::size_t FileStream::read(char* data, std::size_t size) {
  if (error_ != 0) return 0;
  std::size_t got = 0;
  error_ = file_.read({reinterpret_cast<std::uint8_t*>(data), size}, got);
  return error_ == 0 ? got : 0;
}

bool FileStream::write(const char* data, std::size_t size) {
  if (error_ == 0) {
    error_ = file_.write({reinterpret_cast<const std::uint8_t*>(data), size});
  }
  return error_ == 0;
}

}  // namespace mbx
