// DOS text files as both tools read and write them.
//
// Reading drops every carriage return and ends at the first 0x1A byte.
// A line read has a capacity: it takes at most capacity - 1 characters and
// stops after a line feed, which stays part of the line, so a longer line
// arrives in pieces. Writing expands every line feed to CR LF and leaves
// every other byte, 0x1A included, as it is.
//
// A reader or writer works on any ByteSource or ByteSink, which lets a
// caller put its own file access underneath.
#ifndef COMMON_DOS_TEXT_H_
#define COMMON_DOS_TEXT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/dos_line_reader.h"

namespace dos {

// A place to write bytes.
class ByteSink {
 public:
  // Writes all of the bytes; false when they could not all be written.
  virtual bool write(const char* data, std::size_t size) = 0;

 protected:
  // Never owned through this interface.
  ~ByteSink() = default;
};

// Bytes in memory, which must outlive the source.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  explicit MemorySource(std::string_view bytes)
      : bytes_(reinterpret_cast<const std::uint8_t*>(bytes.data()),
               bytes.size()) {}
  // The bytes of a temporary would be gone before they are read.
  explicit MemorySource(std::string&&) = delete;

  std::size_t read(char* data, std::size_t size) override;
  bool failed() const override { return false; }

 private:
  std::span<const std::uint8_t> bytes_;
};

// Reads up to |size| bytes, fewer only at the end or after a read error.
std::size_t read_fully(ByteSource& source, char* data, std::size_t size);

class TextReader {
 public:
  // Does not take ownership.
  explicit TextReader(ByteSource& source) : reader_(source) {}

  // Replaces |line| with the next line or piece of a line. Returns false,
  // leaving |line| empty, at end of file (or after a read error, which
  // failed() then reports).
  bool read_line(std::string& line, std::size_t capacity);

  // True once the underlying stream reported a read error, so a caller can
  // tell a damaged file from a short one.
  bool failed() const { return reader_.failed(); }

 private:
  LineReader reader_;
};

class TextWriter {
 public:
  // Does not take ownership. Text is held back in blocks until flush().
  explicit TextWriter(ByteSink& sink) : sink_(sink) {}

  void write(std::string_view text);
  void put(char c);
  // Hands what is held back to the sink.
  void flush();

  // False once any byte could not be written.
  bool ok() const { return ok_; }

 private:
  void put_raw(char c);

  ByteSink& sink_;
  std::array<char, kBlockSize> block_;
  std::size_t block_used_ = 0;
  bool ok_ = true;
};

// Removes one trailing line feed, as the readers do before using a line.
void strip_line_break(std::string& line);

}  // namespace dos

#endif  // COMMON_DOS_TEXT_H_
