// The progress lines of an upgrade, one per converted message.
#ifndef MBXCONV_PROGRESS_H_
#define MBXCONV_PROGRESS_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "mbxconv/errors.h"

namespace mbx {

// Writes the progress lines on a stream. A line that cannot be written
// does not stop the upgrade, for the store's safety does not hang on its
// report; the run says at its end which lines were lost and why, and fails.
//
// The lines wait until flush(), which the upgrade calls once a batch is in
// place and before any other line it prints, so that a batch's lines cost
// one write rather than one each; a killed run has shown the lines of every
// batch before the one it was renaming.
class Progress {
 public:
  explicit Progress(std::FILE* out) : out_(out) {}

  // Adds "Converted message N ok" to the lines to write.
  void converted(std::uint16_t msg_num);
  // Writes the lines added since the last flush. After a failed write no
  // more lines are written, and the lines lost are all those from the
  // first of the failed write on.
  void flush();

  // 0 while every line has been written; else the errno of the first write
  // that failed.
  int error() const { return error_; }
  // Which lines were lost and why; when error() != 0.
  Problem loss() const;

 private:
  std::FILE* out_;
  std::string pending_;
  std::uint16_t first_pending_ = 0;
  int error_ = 0;
  std::uint16_t first_lost_ = 0;
};

}  // namespace mbx

#endif  // MBXCONV_PROGRESS_H_
