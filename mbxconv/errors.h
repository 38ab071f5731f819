// What mbxconv tells besides its progress: every refusal, error and note,
// as a value that names what failed, where and why, and the one place that
// turns such a value into its line.
#ifndef MBXCONV_ERRORS_H_
#define MBXCONV_ERRORS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace mbx {

struct Problem {
  enum class Kind {
    kCall,            // |action| on |path| failed, for |error| or |detail|
    kRename,          // renaming |path| to |other| failed for |error|
    kBusy,            // another run holds the lock of the store |path|
    kLocalLock,       // |path|'s file system keeps the lock of |other| local
    kLinkedStore,     // the store |path| is a link to user |have|'s
                      // directory, and |other|, that holds it, is not his
    kLinkedMail,      // the store |path|'s mail directory |other| is a link
                      // to user |have|'s directory, not the store owner's
    kOwner,           // the runner cannot keep |detail| of the file |path|
    kEntries,         // |other|, in the store |path|, has |have| of its FAT
                      // file system's |most| entries, and needs |need| more
    kRoom,            // the file system of |other| (of the store |path|
                      // itself when empty) has |have| bytes of the |need|
    kReservation,     // |other| cannot have its share of the |need| bytes
                      // the store |path| needs, for |error|
    kThrown,          // the system failed the run on the store |path|:
                      // |detail|
    kProgressLost,    // the progress lines from message |need| on, for
                      // |error|
    kUpgraded,        // note: the store of the system record |path| is at
                      // version 1.42 already
    kIndexedAgain,    // note: message |need| has |have| more records
    kUsage,           // the argument |path| is |detail|
    kStandardOutput,  // writing standard output failed for |error|
  };

  Kind kind = Kind::kCall;
  std::string action;
  std::string path;
  std::string other;
  int error = 0;       // an errno value, or a kind_error
  std::string detail;  // the reason when no errno gives it
  std::uint64_t have = 0;
  std::uint64_t need = 0;
  std::uint64_t most = 0;
};

// "error : cannot <action> '<path>': <reason>": with |error|'s text, or
// |detail| (nothing after the path when it is empty).
Problem cannot(std::string_view action, std::string path, int error);
Problem cannot(std::string_view action, std::string path, std::string detail);
Problem cannot_rename(std::string from, std::string to, int error);

// The line of |problem|, without a line break.
std::string message_line(const Problem& problem);

// The system's text for an errno value, or for a kind_error.
std::string error_text(int error);

}  // namespace mbx

#endif  // MBXCONV_ERRORS_H_
