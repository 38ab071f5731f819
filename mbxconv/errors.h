// The error lines of mbxconv, which name the file and the reason.
#ifndef MBXCONV_ERRORS_H_
#define MBXCONV_ERRORS_H_

#include <string>
#include <string_view>

namespace mbx {

// "error : cannot <action> '<path>': <reason>", without a line break.
std::string error_line(std::string_view action, const std::string& path,
                       std::string_view reason);

// The system's text for an errno value.
std::string error_text(int error);

}  // namespace mbx

#endif  // MBXCONV_ERRORS_H_
