/*
 * Hands out DOS text line by line from a source object, a file descriptor or memory, dropping
 * carriage returns and stopping for good at the first 0x1A, the end of input or a read error,
 * which is kept in error_.
 */
#include "common/dos_line_reader.h"

#include <unistd.h>

#include <cerrno>

namespace dos {

namespace {
constexpr char kEndOfFileMarker = 0x1A;
}

bool LineReader::refill() {
  if (source_ != nullptr) {
    std::size_t n = source_->read(block_, sizeof block_);
    if (n == 0) {
      if (source_->failed()) error_ = EIO;
      return false;
    }
    next_ = block_;
    end_ = block_ + n;
    return true;
  }
  if (fd_ < 0) return false;  // text in memory: all of it was read
  for (;;) {
    ssize_t n = read(fd_, block_, sizeof block_);
    if (n > 0) {
      next_ = block_;
      end_ = block_ + n;
      return true;
    }
    if (n == 0) return false;
    if (errno != EINTR) {
      error_ = errno;
      return false;
    }
  }
}

int LineReader::next_byte() {
  while (!ended_) {
    if (next_ == end_ && !refill()) {
      ended_ = true;
    } else if (char c = *next_++; c == kEndOfFileMarker) {
      ended_ = true;
    } else if (c != '\r') {
      // The cast turns byte 0xFF into 255, distinct from the -1 that marks the end.
      return static_cast<unsigned char>(c);
    }
  }
  return -1;
}

std::string_view LineReader::read_line(std::span<char> buffer) {
  std::size_t length = 0;
  // A 256-byte buffer takes at most 255 characters; the rest of a longer line comes with the next
  // call.
  while (length + 1 < buffer.size()) {
    int c = next_byte();
    if (c < 0) break;
    buffer[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  return {buffer.data(), length};
}

}  // namespace dos
