// The upgrade of a mailbox store to layout version 1.42, from start to end.
#ifndef MBXCONV_UPGRADE_H_
#define MBXCONV_UPGRADE_H_

#include <cstdio>
#include <string>

#include "mbxconv/clock.h"

namespace mbx {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;

// Upgrades the store in the directory "pms" under |base_dir|, or finishes
// an upgrade that was interrupted. Prints one progress line per converted
// message on |out| and every other message on |err|. Returns kExitSuccess
// when the whole store is at version 1.42 afterwards.
int run_upgrade(Clock& clock, const std::string& base_dir, std::FILE* out,
                std::FILE* err);

}  // namespace mbx

#endif  // MBXCONV_UPGRADE_H_
