/*
 * Gathers the lines in one string and sends them out in a single write and flush; the first
 * failure is latched, so later lines are neither added nor written and the first lost message
 * number stays fixed.
 */
#include "mbxconv/progress.h"

#include <cerrno>
#include <string>

#include "mbxconv/errors.h"

namespace mbx {

void Progress::converted(std::uint16_t msg_num) {
  if (error_ != 0) return;
  if (pending_.empty()) first_pending_ = msg_num;
  pending_ += "Converted message " + std::to_string(msg_num) + " ok\n";
}

void Progress::flush() {
  if (error_ != 0 || pending_.empty()) return;
  // Cleared so that an errno left by an earlier call cannot pass for the cause.
  errno = 0;
  if (std::fwrite(pending_.data(), 1, pending_.size(), out_) !=
          pending_.size() ||
      std::fflush(out_) != 0) {
    // A stream error that left no errno is still an error.
    error_ = errno != 0 ? errno : EIO;
    first_lost_ = first_pending_;
  }
  pending_.clear();
}

Problem Progress::loss() const {
  Problem problem;
  problem.kind = Problem::Kind::kProgressLost;
  problem.error = error_;
  problem.need = first_lost_;
  return problem;
}

}  // namespace mbx
