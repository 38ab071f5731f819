#include "common/dos_text.h"

#include <algorithm>
#include <cstring>

namespace dos {

namespace {
constexpr int kEndOfFileMarker = 0x1A;
}

// A stdio stream is read and written a byte at a time, and each stream
// belongs to one thread: the unlocked stdio calls spare a lock per byte.

UniqueFile open_file(const std::string& path, const char* mode) {
  return UniqueFile(std::fopen(path.c_str(), mode));
}

std::size_t MemorySource::read(char* data, std::size_t size) {
  std::size_t n = std::min(size, bytes_.size());
  if (n > 0) std::memcpy(data, bytes_.data(), n);
  bytes_ = bytes_.subspan(n);
  return n;
}

std::size_t read_fully(ByteSource& source, char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    std::size_t n = source.read(data + done, size - done);
    if (n == 0) break;
    done += n;
  }
  return done;
}

int TextReader::next_raw_byte() {
  if (file_ != nullptr) {
    int c = getc_unlocked(file_);
    if (c == EOF) failed_ = std::ferror(file_) != 0;
    return c;
  }
  if (block_next_ == block_end_) {
    block_next_ = 0;
    block_end_ = source_->read(block_.data(), block_.size());
    if (block_end_ == 0) {
      failed_ = source_->failed();
      return EOF;
    }
  }
  return static_cast<unsigned char>(block_[block_next_++]);
}

int TextReader::next_byte() {
  while (!ended_) {
    int c = next_raw_byte();
    if (c == EOF || c == kEndOfFileMarker) {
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
  if (c == '\n') put_raw('\r');
  put_raw(c);
}

void TextWriter::put_raw(char c) {
  if (file_ != nullptr) {
    if (putc_unlocked(static_cast<unsigned char>(c), file_) == EOF) ok_ = false;
    return;
  }
  if (block_used_ == block_.size()) flush();
  block_[block_used_++] = c;
}

void TextWriter::flush() {
  if (sink_ == nullptr || block_used_ == 0) return;
  // After a failure nothing more is written, so that the sink never gets a
  // text with a gap in it.
  if (ok_ && !sink_->write(block_.data(), block_used_)) ok_ = false;
  block_used_ = 0;
}

void strip_line_break(std::string& line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
}

}  // namespace dos
