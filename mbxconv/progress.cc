#include "mbxconv/progress.h"

#include <cerrno>

#include "mbxconv/errors.h"

namespace mbx {

void Progress::converted(std::uint16_t msg_num) {
  if (error_ != 0) return;
  errno = 0;
  if (std::fprintf(out_, "Converted message %u ok\n", unsigned{msg_num}) < 0 ||
      std::fflush(out_) != 0) {
    // A stream error that left no errno is still an error.
    error_ = errno != 0 ? errno : EIO;
    first_lost_ = msg_num;
  }
}

Problem Progress::loss() const {
  Problem problem;
  problem.kind = Problem::Kind::kProgressLost;
  problem.error = error_;
  problem.need = first_lost_;
  return problem;
}

}  // namespace mbx
