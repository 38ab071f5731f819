// DOS text lines read into a caller's fixed buffer, with no heap of its own:
// the one reader of the convention, which TextReader wraps for callers that
// want a std::string. Carriage returns are dropped, the first 0x1A byte ends
// the file, and a line read takes at most the buffer's size minus one
// characters, stopping after a line feed, which stays part of the line.
#ifndef COMMON_DOS_LINE_READER_H_
#define COMMON_DOS_LINE_READER_H_

#include <cstddef>
#include <span>
#include <string_view>

namespace dos {

// Bytes to read, from wherever a caller keeps them.
class ByteSource {
 public:
  // Reads up to |size| bytes into |data| and returns how many; 0 at the end
  // and after a read error.
  virtual std::size_t read(char* data, std::size_t size) = 0;
  // True once a read failed, so that a damaged file can be told from a
  // short one.
  virtual bool failed() const = 0;

 protected:
  // Never owned through this interface.
  ~ByteSource() = default;
};

// Text is taken from a file or a ByteSource in blocks of this size.
inline constexpr std::size_t kBlockSize = 4096;

class LineReader {
 public:
  // Reads the open file |fd|, from its current position, through a buffer
  // of its own. Does not take ownership of the file.
  explicit LineReader(int fd) : fd_(fd) {}
  // Reads |source| through a buffer of its own. Does not take ownership.
  explicit LineReader(ByteSource& source) : source_(&source) {}
  // Reads |text|, which must outlive the reader, as if it were a file.
  explicit LineReader(std::string_view text)
      : next_(text.data()), end_(text.data() + text.size()) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Reads the next line or piece of a line into |buffer| and returns it.
  // Returns an empty view at end of file (or after a read error, which
  // failed() then reports); a line read is never empty.
  std::string_view read_line(std::span<char> buffer);

  // True once reading failed, so a caller can tell a damaged file from a
  // short one; error() is then the system's error number (EIO for a
  // ByteSource, which gives none).
  bool failed() const { return error_ != 0; }
  int error() const { return error_; }

 private:
  int next_byte();
  bool refill();

  int fd_ = -1;
  ByteSource* source_ = nullptr;
  const char* next_ = nullptr;
  const char* end_ = nullptr;
  bool ended_ = false;
  int error_ = 0;
  char block_[kBlockSize];
};

}  // namespace dos

#endif  // COMMON_DOS_LINE_READER_H_
