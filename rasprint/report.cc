/*
 * Builds reasons as text in fixed buffers and prints a failure as one line of the form "error :
 * cannot open 'path': reason". An empty reason means there is none, and the line then ends after
 * the path.
 */
#include "rasprint/report.h"

#include <cstdarg>
#include <cstring>

namespace rasprint {

Reason::Reason(const char* text) {
  std::snprintf(text_.data(), text_.size(), "%s", text);
}

// The text is copied at once, since a later strerror call may overwrite it.
Reason Reason::of_errno(int error) { return Reason(std::strerror(error)); }

Reason Reason::format(const char* format, ...) {
  Reason reason;
  std::va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(reason.text_.data(), reason.text_.size(), format, arguments);
  va_end(arguments);
  return reason;
}

void report(std::FILE* err, const Failure& failure) {
  const char* verb = "";
  switch (failure.action) {
    case Action::kOpen:
      verb = "open";
      break;
    case Action::kRead:
      verb = "read";
      break;
    case Action::kWriteTo:
      verb = "write to";
      break;
    // Standard output has no path to quote, so this case prints its own line and returns.
    case Action::kWriteOutput:
      std::fprintf(err, "error : cannot write standard output: %s\n",
                   failure.reason.text());
      return;
  }
  if (failure.reason) {
    std::fprintf(err, "error : cannot %s '%s': %s\n", verb, failure.path,
                 failure.reason.text());
  } else {
    std::fprintf(err, "error : cannot %s '%s'\n", verb, failure.path);
  }
}

void report_note(std::FILE* err, const char* note) {
  std::fprintf(err, "note : %s\n", note);
}

}  // namespace rasprint
