/*
 * Written characters collect in one block, which reaches the sink when the next byte finds it full
 * or on flush(); lines are read straight into the caller's string.
 */
#include "common/dos_text.h"

#include <algorithm>
#include <cstring>

namespace dos {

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
    // A short read just loops again; only 0 ends it.
    if (n == 0) break;
    done += n;
  }
  return done;
}

bool TextReader::read_line(std::string& line, std::size_t capacity) {
  line.resize(capacity);
  // The characters already sit at the front of |line|, so shrinking it needs no copy.
  line.resize(reader_.read_line({line.data(), capacity}).size());
  return !line.empty();
}

void TextWriter::write(std::string_view text) {
  for (char c : text) put(c);
}

void TextWriter::put(char c) {
  // The pair may straddle blocks: with 4095 bytes held, CR fills the block and LF flushes it
  // first.
  if (c == '\n') put_raw('\r');
  put_raw(c);
}

void TextWriter::put_raw(char c) {
  if (block_used_ == block_.size()) flush();
  block_[block_used_++] = c;
}

void TextWriter::flush() {
  if (block_used_ == 0) return;
  // After a failure nothing more is written, so that the sink never gets a
  // text with a gap in it.
  if (ok_ && !sink_.write(block_.data(), block_used_)) ok_ = false;
  // Emptied even after a failure, or put_raw() would store past the block's end.
  block_used_ = 0;
}

void strip_line_break(std::string& line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
}

}  // namespace dos
