// What replacing a store file safely needs besides the file system calls:
// error lines that name the file and the reason, and a new file that keeps
// who may read and write the old one.
#ifndef MBXCONV_DURABLE_FILE_H_
#define MBXCONV_DURABLE_FILE_H_

#include <string>
#include <string_view>

#include "mbxconv/file_system.h"

namespace mbx {

// "error : cannot <action> '<path>': <reason>", without a line break.
std::string error_line(std::string_view action, const std::string& path,
                       std::string_view reason);

// The system's text for an errno value.
std::string error_text(int error);

// Gives |temp|, which is to replace a file owned as |old|, the same owner,
// group and permission bits. An owner or group that the runner may not give
// away (only root may) stays the runner's; any other failure is returned.
int give_owner(File& temp, const Owner& old);

}  // namespace mbx

#endif  // MBXCONV_DURABLE_FILE_H_
