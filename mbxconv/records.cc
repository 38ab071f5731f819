/*
 * Translates between raw record bytes and the structs through one table of offsets and widths, so
 * neither the memory layout of a struct nor the byte order of the host matters. The readers take
 * fields out with the get helpers; the writers start from a zeroed array and fill it with the put
 * helpers. An old index record passes through read_old_idx, convert_index_record and write_idx in
 * turn, which drops whatever lay behind a text's terminator.
 */
#include "mbxconv/records.h"

#include <algorithm>
#include <cstring>

namespace mbx {

namespace {

// Both in bytes. An entry must end within the record it is used on: the last one of the new index,
// 179 + 21, ends exactly at its 200.
struct Field {
  std::size_t offset;
  std::size_t width;
};

// SYS
constexpr Field kSysNumUsers{0, 2};
constexpr Field kSysLastMessage{2, 2};
constexpr Field kSysNumMessages{4, 2};
constexpr Field kSysPmsVersion{6, 2};

// USER
constexpr Field kUserCallsign{0, 8};
constexpr Field kUserName{8, 10};
constexpr Field kUserHomebbs{18, 31};
constexpr Field kUserStatus{49, 1};
constexpr Field kUserLevel{50, 1};
// Byte 51 is alignment.
constexpr Field kUserLastcalled{52, 4};
constexpr Field kUserTimesCalled{56, 2};
constexpr Field kUserNumUpload{58, 2};
constexpr Field kUserSizeUpload{60, 4};
constexpr Field kUserNumDownload{64, 2};
constexpr Field kUserSizeDownload{66, 4};

// OLD_IDX and IDX share offsets 0 to 178. Byte 179 of OLD_IDX is alignment;
// in IDX the message identifier starts there.
constexpr Field kIdxSizeField{0, 2};
constexpr Field kIdxStatus{2, 2};
constexpr Field kIdxMsgNum{4, 2};
constexpr Field kIdxTo{6, 41};
constexpr Field kIdxFrom{47, 41};
constexpr Field kIdxTime{88, 10};
constexpr Field kIdxSubject{98, 81};
constexpr Field kIdxMid{179, 21};

// Goes from the highest byte down, each step shifting the earlier ones up: 0x34 0x12 gives 0x12,
// then 0x1234. The width must not exceed 4, or the high bytes are shifted out.
std::uint32_t get_unsigned(std::span<const std::uint8_t> bytes, Field field) {
  std::uint32_t value = 0;
  for (std::size_t i = field.width; i-- > 0;) {
    value = (value << 8) | bytes[field.offset + i];
  }
  return value;
}

std::uint16_t get_u16(std::span<const std::uint8_t> bytes, Field field) {
  return static_cast<std::uint16_t>(get_unsigned(bytes, field));
}
// Conversions to narrower signed types wrap, as two's complement demands.
std::int16_t get_i16(std::span<const std::uint8_t> bytes, Field field) {
  return static_cast<std::int16_t>(get_u16(bytes, field));
}
std::int32_t get_i32(std::span<const std::uint8_t> bytes, Field field) {
  return static_cast<std::int32_t>(get_unsigned(bytes, field));
}
std::uint8_t get_u8(std::span<const std::uint8_t> bytes, Field field) {
  return bytes[field.offset];
}

std::string get_text(std::span<const std::uint8_t> bytes, Field field) {
  const std::uint8_t* begin = bytes.data() + field.offset;
  // The search stops one byte short of the width, so a full 8-byte callsign yields 7 characters
  // even if its last byte is not zero.
  const std::uint8_t* end = std::find(begin, begin + field.width - 1, 0);
  return std::string(begin, end);
}

// Stores the low byte first, the inverse of get_unsigned; bits above the field's width are
// dropped.
void put_unsigned(std::span<std::uint8_t> bytes, Field field,
                  std::uint32_t value) {
  for (std::size_t i = 0; i < field.width; ++i) {
    bytes[field.offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

void put_i16(std::span<std::uint8_t> bytes, Field field, std::int16_t value) {
  put_unsigned(bytes, field, static_cast<std::uint16_t>(value));
}

// Expects the field to be zero already.
void put_text(std::span<std::uint8_t> bytes, Field field,
              std::string_view text) {
  // Leaves at least the last byte of the field untouched; as the field is zero beforehand, that
  // byte is the terminator.
  std::size_t length = std::min(text.size(), field.width - 1);
  std::memcpy(bytes.data() + field.offset, text.data(), length);
}

}  // namespace

SYS read_old_sys(std::span<const std::uint8_t, kOldSysSize> bytes) {
  SYS sys;
  sys.num_users = get_i16(bytes, kSysNumUsers);
  sys.last_message = get_u16(bytes, kSysLastMessage);
  sys.num_messages = get_i16(bytes, kSysNumMessages);
  return sys;
}

SYS read_sys(std::span<const std::uint8_t, kSysSize> bytes) {
  SYS sys = read_old_sys(bytes.first<kOldSysSize>());
  sys.pms_version = get_i16(bytes, kSysPmsVersion);
  return sys;
}

std::array<std::uint8_t, kSysSize> write_sys(const SYS& sys) {
  std::array<std::uint8_t, kSysSize> bytes{};
  put_i16(bytes, kSysNumUsers, sys.num_users);
  put_unsigned(bytes, kSysLastMessage, sys.last_message);
  put_i16(bytes, kSysNumMessages, sys.num_messages);
  put_i16(bytes, kSysPmsVersion, sys.pms_version);
  return bytes;
}

USER read_user(std::span<const std::uint8_t, kUserSize> bytes) {
  USER user;
  user.callsign = get_text(bytes, kUserCallsign);
  user.name = get_text(bytes, kUserName);
  user.homebbs = get_text(bytes, kUserHomebbs);
  user.status = get_u8(bytes, kUserStatus);
  user.level = get_u8(bytes, kUserLevel);
  user.lastcalled = get_i32(bytes, kUserLastcalled);
  user.times_called = get_i16(bytes, kUserTimesCalled);
  user.num_upload = get_i16(bytes, kUserNumUpload);
  user.size_upload = get_i32(bytes, kUserSizeUpload);
  user.num_download = get_i16(bytes, kUserNumDownload);
  user.size_download = get_i32(bytes, kUserSizeDownload);
  return user;
}

OLD_IDX read_old_idx(std::span<const std::uint8_t, kOldIdxSize> bytes) {
  OLD_IDX old;
  old.size = get_i16(bytes, kIdxSizeField);
  old.status = get_i16(bytes, kIdxStatus);
  old.msg_num = get_u16(bytes, kIdxMsgNum);
  old.to = get_text(bytes, kIdxTo);
  old.from = get_text(bytes, kIdxFrom);
  old.time = get_text(bytes, kIdxTime);
  old.subject = get_text(bytes, kIdxSubject);
  return old;
}

// Searches the whole width, one byte further than get_text: a text of 40 characters with its zero
// in byte 41 is still complete, and only a field without any zero loses its last byte.
bool has_unterminated_text(std::span<const std::uint8_t, kOldIdxSize> bytes) {
  for (Field field : {kIdxTo, kIdxFrom, kIdxTime, kIdxSubject}) {
    auto text = bytes.subspan(field.offset, field.width);
    if (std::find(text.begin(), text.end(), 0) == text.end()) return true;
  }
  return false;
}

// The fields cover all 200 bytes without a gap; the zeroed array is what ends and pads each text.
std::array<std::uint8_t, kIdxSize> write_idx(const IDX& idx) {
  std::array<std::uint8_t, kIdxSize> bytes{};
  put_i16(bytes, kIdxSizeField, idx.size);
  put_i16(bytes, kIdxStatus, idx.status);
  put_unsigned(bytes, kIdxMsgNum, idx.msg_num);
  put_text(bytes, kIdxTo, idx.to);
  put_text(bytes, kIdxFrom, idx.from);
  put_text(bytes, kIdxTime, idx.time);
  put_text(bytes, kIdxSubject, idx.subject);
  put_text(bytes, kIdxMid, idx.mid);
  return bytes;
}

IDX convert_index_record(const OLD_IDX& old, const std::string& bbs_sysop) {
  IDX idx;
  idx.size = old.size;
  idx.status = old.status;
  idx.msg_num = old.msg_num;
  idx.to = old.to;
  idx.from = old.from;
  idx.time = old.time;
  idx.subject = old.subject;
  idx.mid = std::to_string(old.msg_num) + "_" + bbs_sysop;
  // The cut falls at the end. The longest prefix, 65535_, takes 6 of the 20 characters, so the
  // number survives whole and at least 14 are left for the callsign.
  idx.mid.resize(std::min(idx.mid.size(), kIdxMid.width - 1));
  return idx;
}

ReadResult read_record(dos::ByteSource& source,
                       std::span<std::uint8_t> record) {
  std::size_t n = dos::read_fully(
      source, reinterpret_cast<char*>(record.data()), record.size());
  // A short read means either the end or a failed source, which only failed() tells apart; a
  // fragment before a failure is thus an error, not an end.
  if (n == record.size()) return ReadResult::kRecord;
  return source.failed() ? ReadResult::kError : ReadResult::kEnd;
}

}  // namespace mbx
