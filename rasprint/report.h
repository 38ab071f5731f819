// rasprint's words for what went wrong: a reason held by value, a failure
// naming what was done to which file and why, and the one place that
// turns them, and the printer's notes, into the lines the user reads.
#ifndef RASPRINT_REPORT_H_
#define RASPRINT_REPORT_H_

#include <array>
#include <cstdint>
#include <cstdio>

namespace rasprint {

// Why a call failed, or nothing when it did not. Held in a fixed buffer of
// its own, so that it stays valid however long it is kept.
class Reason {
 public:
  // No reason: the call did its job.
  Reason() { text_[0] = '\0'; }
  // |text| as it stands, cut to fit.
  explicit Reason(const char* text);
  // The system's words for the error number |error|.
  static Reason of_errno(int error);
  // A reason made as printf makes it.
  [[gnu::format(printf, 1, 2)]] static Reason format(const char* format, ...);

  // True when there is a reason: the call failed.
  explicit operator bool() const { return text_[0] != '\0'; }
  const char* text() const { return text_.data(); }

 private:
  std::array<char, 512> text_;
};

// What the run was doing when it failed.
enum class Action {
  kOpen,         // cannot open 'path'
  kRead,         // cannot read 'path'
  kWriteTo,      // cannot write to 'path'
  kWriteOutput,  // cannot write standard output (no path)
};

struct Failure {
  Action action = Action::kOpen;
  const char* path = "";  // as the user named it; must outlive the failure
  Reason reason;          // may be empty: the file alone is named
};

// What a step of the run gives: done (with a count, where the step has
// one), a stop by a key or a signal, or a failure.
struct Step {
  enum class Kind { kDone, kStopped, kFailed };
  Kind kind = Kind::kDone;
  std::uint64_t count = 0;
  Failure failure{};

  bool done() const { return kind == Kind::kDone; }
  static Step stopped() { return {Kind::kStopped, 0, {}}; }
  static Step failed(Action action, const char* path, Reason reason) {
    return {Kind::kFailed, 0, {action, path, reason}};
  }
};

// Writes the line "error : ..." for |failure| to |err|.
void report(std::FILE* err, const Failure& failure);
// Writes the line "note : |note|" to |err|.
void report_note(std::FILE* err, const char* note);

}  // namespace rasprint

#endif  // RASPRINT_REPORT_H_
