// The mailbox store: its file names, the case-blind directory lookup that
// finds them, and the fixed-layout binary records it holds.
//
// Records are converted field by field at fixed offsets, little-endian.
// A text field holds a zero-terminated string of at most its width minus one
// characters. Reading a field that has no terminator inside its width keeps
// only the first width - 1 characters, so that the text always fits back
// into a field of the same width; writing a text that is too long keeps only
// what fits before the terminator.
#ifndef MBXCONV_STORE_H_
#define MBXCONV_STORE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mbx {

// Names as the mailbox spells them. On disk they may be in any case.
inline constexpr char kStoreDir[] = "pms";
inline constexpr char kMailDir[] = "mail";
inline constexpr char kSysFile[] = "rbxpms.sys";
inline constexpr char kUserFile[] = "rbxpms.usr";
inline constexpr char kConfigFile[] = "rbxpms.cfg";
inline constexpr char kIndexFile[] = "rbxpms.idx";
inline constexpr char kNewIndexFile[] = "rbxpms.i$$";
// The new system record before it replaces the old one.
inline constexpr char kNewSysFile[] = "rbxpms.s$$";

// "msg%05u.txt" and "msg%05u.t$$".
std::string message_name(std::uint16_t msg_num);
std::string message_temp_name(std::uint16_t msg_num);

// A name of a message file or its temporary file, spelled all in lower or
// all in upper case: its number and the flags of its two spellings.
struct MessageEntry {
  std::size_t msg_num;
  std::uint8_t lower_flag;
  std::uint8_t upper_flag;
};

// A directory whose entries are found whatever the case of their names, as
// the DOS file system the store comes from found them. The listing is taken
// once, by list().
class Directory {
 public:
  explicit Directory(std::string path = ".") : path_(std::move(path)) {}

  // Reads the entries. Returns false and sets |reason| when the directory
  // cannot be read.
  bool list(std::string& reason);

  // True when an entry spelled |lower_name| in any case was listed.
  bool has(std::string_view lower_name) const;
  // The path of that entry under its own spelling; when there is none, the
  // path under |lower_name|, where a new file gets created.
  std::string path_of(std::string_view lower_name) const;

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
};

inline constexpr std::size_t kOldSysSize = 6;
inline constexpr std::size_t kSysSize = 8;
inline constexpr std::size_t kUserSize = 70;
inline constexpr std::size_t kOldIdxSize = 180;
inline constexpr std::size_t kIdxSize = 200;

inline constexpr std::int16_t kVersion142 = 142;

struct SYS {
  std::int16_t num_users = 0;
  std::uint16_t last_message = 0;
  std::int16_t num_messages = 0;
  std::int16_t pms_version = 0;  // absent before version 1.42
};

struct USER {
  std::string callsign;
  std::string name;
  std::string homebbs;
  std::uint8_t status = 0;
  std::uint8_t level = 0;
  std::int32_t lastcalled = 0;
  std::int16_t times_called = 0;
  std::int16_t num_upload = 0;
  std::int32_t size_upload = 0;
  std::int16_t num_download = 0;
  std::int32_t size_download = 0;
};

struct OLD_IDX {
  std::int16_t size = 0;
  std::int16_t status = 0;
  std::uint16_t msg_num = 0;
  std::string to;
  std::string from;
  std::string time;
  std::string subject;
};

struct IDX {
  std::int16_t size = 0;
  std::int16_t status = 0;
  std::uint16_t msg_num = 0;
  std::string to;
  std::string from;
  std::string time;
  std::string subject;
  std::string mid;
};

// The old system record: its first 6 bytes; pms_version stays 0.
SYS read_old_sys(std::span<const std::uint8_t, kOldSysSize> bytes);
// The system record of version 1.42.
SYS read_sys(std::span<const std::uint8_t, kSysSize> bytes);
std::array<std::uint8_t, kSysSize> write_sys(const SYS& sys);

USER read_user(std::span<const std::uint8_t, kUserSize> bytes);
OLD_IDX read_old_idx(std::span<const std::uint8_t, kOldIdxSize> bytes);
std::array<std::uint8_t, kIdxSize> write_idx(const IDX& idx);

// Copies an old index record into the new layout and gives it the message
// identifier "%u_%s" of its number and |bbs_sysop|. An identifier longer
// than 20 characters keeps its number in full and loses the end of the
// callsign.
IDX convert_index_record(const OLD_IDX& old, const std::string& bbs_sysop);

enum class ReadResult { kRecord, kEnd, kError };
// Reads one whole record into |record|. A trailing fragment shorter than a
// record counts as the end.
ReadResult read_record(std::FILE* file, std::span<std::uint8_t> record);

}  // namespace mbx

#endif  // MBXCONV_STORE_H_
