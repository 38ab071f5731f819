// What a file that replaces another keeps of it: who may read and write
// it.
#ifndef MBXCONV_METADATA_H_
#define MBXCONV_METADATA_H_

#include "mbxconv/file_system.h"

namespace mbx {

// Gives |temp|, which is to replace a file owned as |old|, the same owner,
// group and permission bits. An owner or group that the runner may not give
// away (only root may) stays the runner's; any other failure is returned.
[[nodiscard]] int give_owner(File& temp, const Owner& old);

}  // namespace mbx

#endif  // MBXCONV_METADATA_H_
