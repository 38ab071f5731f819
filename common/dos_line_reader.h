// DOS text lines read into a caller's fixed buffer, for code that keeps no
// heap of its own. The convention is TextReader's: carriage returns are
// dropped, the first 0x1A byte ends the file, and a line read takes at most
// the buffer's size minus one characters, stopping after a line feed, which
// stays part of the line.
#ifndef COMMON_DOS_LINE_READER_H_
#define COMMON_DOS_LINE_READER_H_

#include <cstdio>
#include <span>
#include <string_view>

namespace dos {

class LineReader {
 public:
  // Does not take ownership of the stream.
  explicit LineReader(std::FILE* file) : file_(file) {}

  // Reads the next line or piece of a line into |buffer| and returns it.
  // Returns an empty view at end of file (or after a read error, which
  // failed() then reports); a line read is never empty.
  std::string_view read_line(std::span<char> buffer);

  // True once the underlying stream reported a read error, so a caller can
  // tell a damaged file from a short one.
  bool failed() const { return failed_; }

 private:
  int next_byte();

  std::FILE* file_;
  bool ended_ = false;
  bool failed_ = false;
};

}  // namespace dos

#endif  // COMMON_DOS_LINE_READER_H_
