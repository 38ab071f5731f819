// A directory of the store whose entries are found whatever the case of
// their names, as the DOS file system the store comes from found them.
#ifndef MBXCONV_DIRECTORY_H_
#define MBXCONV_DIRECTORY_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mbxconv/file_system.h"

namespace mbx {

// A name of a message file or its temporary file, spelled all in lower or
// all in upper case: its number and the flags of its two spellings.
struct MessageEntry {
  std::size_t msg_num;
  std::uint8_t lower_flag;
  std::uint8_t upper_flag;
};

// The directory entries |name| takes on a FAT file system: one for a name
// that fits the short 8.3 form in upper case, and more for a long name.
std::uint64_t fat_entries(std::string_view name);

// The listing is taken once, by list().
class Directory {
 public:
  explicit Directory(std::string path = ".") : path_(std::move(path)) {}

  // Reads the entries; returns 0 or why they cannot be read.
  int list(FileSystem& fs);

  // True when an entry spelled |lower_name| in any case was listed.
  bool has(std::string_view lower_name) const;
  // The path of that entry under its own spelling. When there is none, the
  // path where a new file gets created: a temporary message file is spelled
  // in the case of the message file it replaces, and in a directory whose
  // names are all upper case (a DOS store) any new name is; otherwise the
  // name is |lower_name|. On FAT a name in upper case takes one entry, a
  // lower-case one a long name besides.
  std::string path_of(std::string_view lower_name) const;
  // The name alone.
  std::string name_of(std::string_view lower_name) const;

  // The entries the listed names take on a FAT file system, "." and ".."
  // included.
  std::uint64_t fat_entries() const { return fat_entries_; }

  const std::string& path() const { return path_; }

 private:
  std::uint8_t message_flags_of(const MessageEntry& entry) const;

  std::string path_;
  // Message file names spelled all in lower or all in upper case, the bulk
  // of a mail directory, are kept as flags per message number, so that a
  // directory of 65,535 messages costs a few kilobytes, not megabytes.
  std::vector<std::uint8_t> message_flags_;
  // Lower-case name to the name on disk, for every other name. When names
  // differ only in case, the lower-case spelling wins, otherwise the first
  // in byte order (the all upper-case one, when there is one).
  std::map<std::string, std::string, std::less<>> names_;
  // Whether a name was listed, and none had a lower-case letter.
  bool listed_names_ = false;
  bool upper_case_names_ = true;
  std::uint64_t fat_entries_ = 0;
};

}  // namespace mbx

#endif  // MBXCONV_DIRECTORY_H_
