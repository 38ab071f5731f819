// DOS text lines read into a caller's fixed buffer, for code that keeps no
// heap of its own. The convention is TextReader's: carriage returns are
// dropped, the first 0x1A byte ends the file, and a line read takes at most
// the buffer's size minus one characters, stopping after a line feed, which
// stays part of the line.
#ifndef COMMON_DOS_LINE_READER_H_
#define COMMON_DOS_LINE_READER_H_

#include <cstddef>
#include <span>
#include <string_view>

namespace dos {

class LineReader {
 public:
  // Reads the open file |fd|, from its current position, through a buffer
  // of its own. Does not take ownership of the file.
  explicit LineReader(int fd) : fd_(fd) {}
  // Reads |text|, which must outlive the reader, as if it were a file.
  explicit LineReader(std::string_view text)
      : next_(text.data()), end_(text.data() + text.size()) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Reads the next line or piece of a line into |buffer| and returns it.
  // Returns an empty view at end of file (or after a read error, which
  // failed() then reports); a line read is never empty.
  std::string_view read_line(std::span<char> buffer);

  // True once reading the file failed, so a caller can tell a damaged file
  // from a short one; error() is then the system's error number.
  bool failed() const { return error_ != 0; }
  int error() const { return error_; }

 private:
  int next_byte();
  bool refill();

  int fd_ = -1;
  const char* next_ = nullptr;
  const char* end_ = nullptr;
  bool ended_ = false;
  int error_ = 0;
  char block_[512];
};

}  // namespace dos

#endif  // COMMON_DOS_LINE_READER_H_
