/*
 * Turns a Problem, the record of what went wrong or is worth noting, into the one line shown to
 * the user. The cannot() and cannot_rename() functions fill in the record, and message_line()
 * picks the wording by its kind, with error_text() giving the words for an error number. The
 * numeric fields are shared between kinds: |need| can be bytes, directory entries or a message
 * number, and |have| bytes, entries, a user number or a count of records. Code that fills in a
 * Problem must therefore follow the case that prints it.
 */
#include "mbxconv/errors.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "mbxconv/file_system.h"

namespace mbx {

namespace {

// The GNU strerror_r returns the text, the POSIX one fills |buffer|.
[[maybe_unused]] const char* describe(const char* text, const char*) {
  return text;
}
// Overload resolution on the return type of strerror_r picks one of the two, which leaves the
// other unused on any given system.
[[maybe_unused]] const char* describe(int failed, const char* buffer) {
  return failed == 0 ? buffer : "Unknown error";
}

constexpr std::uint64_t kKilobyte = 1024;

// Rounds up, so that a need is not understated: 1 byte and 1024 bytes both give 1, 1025 bytes give
// 2.
std::string kilobytes(std::uint64_t bytes) {
  return std::to_string((bytes + kKilobyte - 1) / kKilobyte);
}

// "error : cannot <action> '<path>': <reason>".
std::string error_line(std::string_view action, const std::string& path,
                       std::string_view reason) {
  std::string line = "error : cannot ";
  line += action;
  line += " '" + path + "'";
  // With no reason the line ends after the path, without a dangling colon.
  if (!reason.empty()) {
    line += ": ";
    line += reason;
  }
  return line;
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// The common start of the lines that refuse a whole upgrade; |p.path| is the store being refused.
std::string refused(const Problem& p, const std::string& why) {
  return "error : cannot upgrade " + quoted(p.path) + ": " + why;
}

}  // namespace

Problem cannot(std::string_view action, std::string path, int error) {
  Problem problem;
  problem.action = action;
  problem.path = std::move(path);
  problem.error = error;
  return problem;
}

// For a failure that has no error number: message_line() prints |detail| when |error| is 0.
Problem cannot(std::string_view action, std::string path, std::string detail) {
  Problem problem;
  problem.action = action;
  problem.path = std::move(path);
  problem.detail = std::move(detail);
  return problem;
}

Problem cannot_rename(std::string from, std::string to, int error) {
  Problem problem;
  problem.kind = Problem::Kind::kRename;
  // The old name goes in |path| and the new one in |other|, the order in which message_line()
  // prints them.
  problem.path = std::move(from);
  problem.other = std::move(to);
  problem.error = error;
  return problem;
}

std::string message_line(const Problem& p) {
  using Kind = Problem::Kind;
  switch (p.kind) {
    case Kind::kCall:
      return error_line(p.action, p.path,
                        p.error != 0 ? error_text(p.error) : p.detail);
    case Kind::kRename:
      return "error : cannot rename " + quoted(p.path) + " to " +
             quoted(p.other) + ": " + error_text(p.error);
    case Kind::kBusy:
      return refused(p, "another mbxconv is upgrading this store");
    case Kind::kLocalLock:
      return refused(p, "its file system cannot lock " + quoted(p.other) +
                            " against other machines (mbxconv --local-lock "
                            "upgrades it when no other machine uses the "
                            "store)");
    case Kind::kLinkedStore:
      // Here |have| is the number of the user who owns the directory linked to, and |other| names
      // what that owner was compared with.
      return refused(p, "it is a link to a directory owned by user " +
                            std::to_string(p.have) + ", not by the owner of " +
                            quoted(p.other));
    case Kind::kLinkedMail:
      return refused(p, "its mail directory " + quoted(p.other) +
                            " is a link to a directory owned by user " +
                            std::to_string(p.have) +
                            ", not by the store's owner");
    case Kind::kOwner:
      return "error : cannot keep " + p.detail + ", of " + quoted(p.path) +
             ": run mbxconv as root or as the owner of the store";
    case Kind::kEntries:
      return refused(p, "its directory " + quoted(p.other) + " takes " +
                            std::to_string(p.have) + " of the " +
                            std::to_string(p.most) +
                            " entries its file system allows, and the "
                            "upgrade needs " +
                            std::to_string(p.need) + " more");
    case Kind::kRoom:
      // An empty |other| means the file system of |path| itself. Free space is rounded down and
      // the need up, so a shortage of a few bytes still shows two different numbers: 2047 bytes
      // free against 2048 needed reads as 1 KB and 2 KB.
      return refused(
          p, (p.other.empty() ? std::string("its file system")
                              : "the file system of " + quoted(p.other)) +
                 " has " + std::to_string(p.have / kKilobyte) +
                 " KB free, the upgrade needs " + kilobytes(p.need) + " KB");
    case Kind::kReservation:
      return refused(p, "the upgrade needs " + kilobytes(p.need) + " KB, and " +
                            quoted(p.other) +
                            " cannot have its share: " + error_text(p.error));
    case Kind::kThrown:
      return refused(p, p.detail);
    case Kind::kProgressLost:
      // |need| is the number of the first message whose progress line was lost.
      return "error : cannot write the progress lines: " + error_text(p.error) +
             "; lines from message " + std::to_string(p.need) + " on are lost";
    case Kind::kUpgraded:
      return "note : " + quoted(p.path) +
             " is already at version 1.42; nothing converted";
    case Kind::kIndexedAgain:
      // |need| is the message number and |have| counts the records beyond the first, so 1 means
      // the message is indexed twice.
      return "note : message " + std::to_string(p.need) +
             " is indexed more than once (" +
             (p.have == 1 ? std::string("1 more record")
                          : std::to_string(p.have) + " more records") +
             "); its text was rewritten once";
    case Kind::kUsage:
      return "error : " + p.detail + " " + quoted(p.path);
    case Kind::kStandardOutput:
      return "error : cannot write standard output: " + error_text(p.error);
  }
  // Reached when |kind| matches none of the cases, and gives an empty line.
  return {};
}

// strerror_r, for the rewriting threads call it too: strerror may share
// its buffer between threads.
std::string error_text(int error) {
  // Compared before the test for negative values, so that this special value is not taken for a
  // file kind.
  if (error == kOtherNames) return "it has other names (hard links)";
  // A negative value is a negated FileKind: the path named something of that kind. Positive values
  // are errno numbers and go on to strerror_r.
  if (error < 0) {
    switch (static_cast<FileKind>(-error)) {
      case FileKind::kDirectory:
        return "is a directory";
      case FileKind::kFifo:
        return "is a FIFO";
      case FileKind::kCharacterDevice:
        return "is a character device";
      case FileKind::kBlockDevice:
        return "is a block device";
      case FileKind::kSocket:
        return "is a socket";
      case FileKind::kSymbolicLink:
        return "is a symbolic link";
      case FileKind::kRegular:
        break;
    }
  }
  char buffer[256];
  // The text may lie in |buffer|, which ends with this function; the returned std::string copies
  // it first.
  return describe(strerror_r(error, buffer, sizeof buffer), buffer);
}

}  // namespace mbx
