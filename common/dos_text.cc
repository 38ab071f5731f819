#include "common/dos_text.h"

namespace dos {

namespace {
constexpr int kEndOfFileMarker = 0x1A;
}

// Text is read and written a byte at a time, and each stream belongs to one
// thread: the unlocked stdio calls spare a lock per byte.

UniqueFile open_file(const std::string& path, const char* mode) {
  return UniqueFile(std::fopen(path.c_str(), mode));
}

int TextReader::next_byte() {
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

bool TextReader::read_line(std::string& line, std::size_t capacity) {
  line.clear();
  while (line.size() + 1 < capacity) {
    int c = next_byte();
    if (c == EOF) break;
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !line.empty();
}

void TextWriter::write(std::string_view text) {
  for (char c : text) put(c);
}

void TextWriter::put(char c) {
  if (c == '\n' && putc_unlocked('\r', file_) == EOF) ok_ = false;
  if (putc_unlocked(static_cast<unsigned char>(c), file_) == EOF) ok_ = false;
}

void strip_line_break(std::string& line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
}

}  // namespace dos
