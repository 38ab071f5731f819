#include "common/dos_line_reader.h"

namespace dos {

namespace {
constexpr int kEndOfFileMarker = 0x1A;
}

int LineReader::next_byte() {
  while (!ended_) {
    int c = getc_unlocked(file_);
    if (c == EOF) {
      failed_ = std::ferror(file_) != 0;
      ended_ = true;
    } else if (c == kEndOfFileMarker) {
      ended_ = true;
    } else if (c != '\r') {
      return c;
    }
  }
  return EOF;
}

std::string_view LineReader::read_line(std::span<char> buffer) {
  std::size_t length = 0;
  while (length + 1 < buffer.size()) {
    int c = next_byte();
    if (c == EOF) break;
    buffer[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  return {buffer.data(), length};
}

}  // namespace dos
