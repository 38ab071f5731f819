// DOS text files as both tools read and write them.
//
// Reading drops every carriage return and ends at the first 0x1A byte.
// A line read has a capacity: it takes at most capacity - 1 characters and
// stops after a line feed, which stays part of the line, so a longer line
// arrives in pieces. Writing expands every line feed to CR LF and leaves
// every other byte, 0x1A included, as it is.
#ifndef COMMON_DOS_TEXT_H_
#define COMMON_DOS_TEXT_H_

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace dos {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
// An open stdio stream that is closed when it goes out of scope. Callers that
// must know whether the close succeeded release it and call fclose
// themselves.
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// Opens a file in binary mode ("rb", "wb", ...); text translation is done by
// TextReader and TextWriter, never by the C library.
UniqueFile open_file(const std::string& path, const char* mode);

class TextReader {
 public:
  // Does not take ownership of the stream.
  explicit TextReader(std::FILE* file) : file_(file) {}

  // Replaces |line| with the next line or piece of a line. Returns false,
  // leaving |line| empty, at end of file (or after a read error, which
  // failed() then reports).
  bool read_line(std::string& line, std::size_t capacity);

  // True once the underlying stream reported a read error, so a caller can
  // tell a damaged file from a short one.
  bool failed() const { return failed_; }

 private:
  int next_byte();

  std::FILE* file_;
  bool ended_ = false;
  bool failed_ = false;
};

class TextWriter {
 public:
  // Does not take ownership of the stream.
  explicit TextWriter(std::FILE* file) : file_(file) {}

  void write(std::string_view text);
  void put(char c);

  // False once any byte could not be written.
  bool ok() const { return ok_; }

 private:
  std::FILE* file_;
  bool ok_ = true;
};

// Removes one trailing line feed, as the readers do before using a line.
void strip_line_break(std::string& line);

}  // namespace dos

#endif  // COMMON_DOS_TEXT_H_
