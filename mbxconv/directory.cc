/*
 * Finds store files by lower-case name and decides how new ones are spelled. list() reads the
 * directory once and sorts each name into one of two places: per-number flags for message files
 * spelled in a single case, or a map from lower-case name to name on disk. has() and name_of() ask
 * the flags first and the map second, and path_of() puts the directory before the result. While
 * listing, it also counts FAT entries and notes whether every name is free of lower-case letters,
 * which settles the case of new names.
 */
#include "mbxconv/directory.h"

#include <algorithm>
#include <optional>

namespace mbx {

namespace {

std::string lower_case(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Flags of message_flags_: the message file and its temporary file, each in
// lower and in upper case.
constexpr std::uint8_t kTextLower = 1;
constexpr std::uint8_t kTextUpper = 2;
constexpr std::uint8_t kTempLower = 4;
constexpr std::uint8_t kTempUpper = 8;

// Five digits give 0 to 99999, so a number read by message_entry() is within a table of this size.
constexpr std::size_t kFiveDigitNumbers = 100000;

// Reads "msgNNNNN.txt" or "msgNNNNN.t$$" spelled all in lower or all in
// upper case; gives nothing for any other name.
std::optional<MessageEntry> message_entry(std::string_view name) {
  // Three letters, five digits and a four-character suffix.
  if (name.size() != 12) return std::nullopt;
  bool upper = name.starts_with("MSG");
  if (!upper && !name.starts_with("msg")) return std::nullopt;
  std::size_t msg_num = 0;
  for (char c : name.substr(3, 5)) {
    if (c < '0' || c > '9') return std::nullopt;
    msg_num = msg_num * 10 + static_cast<std::size_t>(c - '0');
  }
  // The suffix has to match the case of the prefix. A mixed spelling such as "Msg00001.Txt" or
  // "msg00001.TXT" gives nothing here and is kept in the map, which remembers its exact letters.
  std::string_view suffix = name.substr(8);
  if (suffix == (upper ? ".TXT" : ".txt")) {
    return MessageEntry{msg_num, kTextLower, kTextUpper};
  }
  if (suffix == (upper ? ".T$$" : ".t$$")) {
    return MessageEntry{msg_num, kTempLower, kTempUpper};
  }
  return std::nullopt;
}

std::string upper_case(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

bool has_lower_case(std::string_view name) {
  return std::any_of(name.begin(), name.end(),
                     [](char c) { return c >= 'a' && c <= 'z'; });
}

// FAT keeps 13 characters of a long name in each entry, after the entry
// of its short name.
constexpr std::size_t kLongNameCharacters = 13;

// Split at the first dot: "RBXPMS.SYS.BAK" leaves "SYS.BAK" as its extension, which is too long. A
// lower-case letter or a blank also makes a name long, and so does a dot with nothing after it.
bool is_short_name(std::string_view name) {
  std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view extension =
      dot == std::string_view::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || extension.size() > 3 ||
      extension.find('.') != std::string_view::npos ||
      (dot != std::string_view::npos && extension.empty())) {
    return false;
  }
  constexpr std::string_view kSpecial = "!#$%&'()-@^_`{}~";
  return std::all_of(name.begin(), name.end(), [&](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           kSpecial.find(c) != std::string_view::npos;
  });
}

}  // namespace

std::uint64_t fat_entries(std::string_view name) {
  if (is_short_name(name)) return 1;
  // Counting bytes, not UTF-16 units, errs on the high side.
  return 1 + (name.size() + kLongNameCharacters - 1) / kLongNameCharacters;
}

int Directory::list(FileSystem& fs) {
  names_.clear();
  message_flags_.clear();
  listed_names_ = false;
  upper_case_names_ = true;
  fat_entries_ = 2;
  return fs.list(path_, [this](std::string_view name) {
    listed_names_ = true;
    upper_case_names_ = upper_case_names_ && !has_lower_case(name);
    // Qualified because the member function of the same name hides the free one.
    fat_entries_ += mbx::fat_entries(name);
    if (auto entry = message_entry(name)) {
      // The table is made at the first message file; until then its size of 0 makes
      // message_flags_of() answer 0 for any number.
      if (message_flags_.empty()) message_flags_.resize(kFiveDigitNumbers);
      message_flags_[entry->msg_num] |=
          name.starts_with("MSG") ? entry->upper_flag : entry->lower_flag;
      return;
    }
    std::string lower = lower_case(name);
    auto [slot, inserted] = names_.try_emplace(lower, name);
    // Makes the choice independent of the listing order: "MAIL" replaces "Mail" because it sorts
    // first, "mail" replaces either, and once the lower-case spelling is stored nothing displaces
    // it.
    if (!inserted && slot->second != lower &&
        (name == lower || name < slot->second)) {
      slot->second = name;
    }
  });
}

std::uint8_t Directory::message_flags_of(const MessageEntry& entry) const {
  if (entry.msg_num >= message_flags_.size()) return 0;
  return message_flags_[entry.msg_num] & (entry.lower_flag | entry.upper_flag);
}

bool Directory::has(std::string_view lower_name) const {
  if (auto entry = message_entry(lower_name);
      entry && message_flags_of(*entry) != 0) {
    return true;
  }
  return names_.find(lower_name) != names_.end();
}

std::string Directory::path_of(std::string_view lower_name) const {
  std::string name = name_of(lower_name);
  if (path_ == ".") return name;
  return path_ + "/" + name;
}

std::string Directory::name_of(std::string_view lower_name) const {
  std::string name(lower_name);
  auto entry = message_entry(lower_name);
  if (entry && message_flags_of(*entry) != 0) {
    // With both spellings on disk the lower-case one is taken; upper case is used when it is the
    // only one flagged.
    if ((message_flags_of(*entry) & entry->lower_flag) == 0) {
      name = upper_case(lower_name);
    }
  } else if (auto found = names_.find(lower_name); found != names_.end()) {
    name = found->second;
  } else if (entry && entry->lower_flag == kTempLower) {
    // A new temporary file beside its message file.
    std::uint8_t text =
        message_flags_of({entry->msg_num, kTextLower, kTextUpper});
    // A flagged message file decides for its temporary file, even in a directory of mixed names.
    // Without one, which includes a message file in mixed case, the directory's rule applies:
    // upper case if names were listed and none has a lower-case letter.
    if (text != 0 ? (text & kTextLower) == 0
                  : listed_names_ && upper_case_names_) {
      name = upper_case(lower_name);
    }
  } else if (listed_names_ && upper_case_names_) {
    name = upper_case(lower_name);
  }
  return name;
}

}  // namespace mbx
