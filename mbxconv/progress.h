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
class Progress {
 public:
  explicit Progress(std::FILE* out) : out_(out) {}

  // Writes "Converted message N ok". After a failed write no more lines are
  // written, so that the lines lost are exactly those from it on.
  void converted(std::uint16_t msg_num);

  // 0 while every line has been written; else the errno of the first write
  // that failed.
  int error() const { return error_; }
  // Which lines were lost and why; when error() != 0.
  Problem loss() const;

 private:
  std::FILE* out_;
  int error_ = 0;
  std::uint16_t first_lost_ = 0;
};

}  // namespace mbx

#endif  // MBXCONV_PROGRESS_H_
