// The fixed-layout binary records of the mailbox store.
//
// Records are converted field by field at fixed offsets, little-endian.
// A text field holds a zero-terminated string of at most its width minus one
// characters. Reading a field that has no terminator inside its width keeps
// only the first width - 1 characters, so that the text always fits back
// into a field of the same width; writing a text that is too long keeps only
// what fits before the terminator.
#ifndef MBXCONV_RECORDS_H_
#define MBXCONV_RECORDS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/dos_text.h"

namespace mbx {

inline constexpr std::size_t kOldSysSize = 6;
inline constexpr std::size_t kSysSize = 8;
inline constexpr std::size_t kUserSize = 70;
inline constexpr std::size_t kOldIdxSize = 180;
inline constexpr std::size_t kIdxSize = 200;

// A whole index record as it lies in the file, old and new.
using OldIdxBytes = std::array<std::uint8_t, kOldIdxSize>;
using IdxBytes = std::array<std::uint8_t, kIdxSize>;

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
// True when a text field of the old index record has no terminator within
// its width, so that its last byte does not reach the new record.
bool has_unterminated_text(std::span<const std::uint8_t, kOldIdxSize> bytes);
std::array<std::uint8_t, kIdxSize> write_idx(const IDX& idx);

// Copies an old index record into the new layout and gives it the message
// identifier "%u_%s" of its number and |bbs_sysop|. An identifier longer
// than 20 characters keeps its number in full and loses the end of the
// callsign.
IDX convert_index_record(const OLD_IDX& old, const std::string& bbs_sysop);

enum class ReadResult { kRecord, kEnd, kError };
// Reads one whole record into |record|. A trailing fragment shorter than a
// record counts as the end.
ReadResult read_record(dos::ByteSource& source, std::span<std::uint8_t> record);

}  // namespace mbx

#endif  // MBXCONV_RECORDS_H_
