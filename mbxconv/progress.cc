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

std::string Progress::loss_line() const {
  return "error : cannot write the progress lines: " + error_text(error_) +
         "; lines from message " + std::to_string(first_lost_) + " on are lost";
}

}  // namespace mbx
