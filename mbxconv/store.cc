#include "mbxconv/store.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

namespace mbx {

namespace {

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
  const std::uint8_t* end = std::find(begin, begin + field.width - 1, 0);
  return std::string(begin, end);
}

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
  std::size_t length = std::min(text.size(), field.width - 1);
  std::memcpy(bytes.data() + field.offset, text.data(), length);
}

std::string lower_case(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

std::string message_name(std::uint16_t msg_num) {
  char name[16];
  std::snprintf(name, sizeof name, "msg%05u.txt", unsigned{msg_num});
  return name;
}

std::string message_temp_name(std::uint16_t msg_num) {
  char name[16];
  std::snprintf(name, sizeof name, "msg%05u.t$$", unsigned{msg_num});
  return name;
}

namespace {

// Flags of message_flags_: the message file and its temporary file, each in
// lower and in upper case.
constexpr std::uint8_t kTextLower = 1;
constexpr std::uint8_t kTextUpper = 2;
constexpr std::uint8_t kTempLower = 4;
constexpr std::uint8_t kTempUpper = 8;

constexpr std::size_t kFiveDigitNumbers = 100000;

// Reads "msgNNNNN.txt" or "msgNNNNN.t$$" spelled all in lower or all in
// upper case; gives nothing for any other name.
std::optional<MessageEntry> message_entry(std::string_view name) {
  if (name.size() != 12) return std::nullopt;
  bool upper = name.starts_with("MSG");
  if (!upper && !name.starts_with("msg")) return std::nullopt;
  std::size_t msg_num = 0;
  for (char c : name.substr(3, 5)) {
    if (c < '0' || c > '9') return std::nullopt;
    msg_num = msg_num * 10 + static_cast<std::size_t>(c - '0');
  }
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

}  // namespace

bool Directory::list(std::string& reason) {
  names_.clear();
  message_flags_.clear();
  std::error_code error;
  std::filesystem::directory_iterator it(path_, error);
  for (; !error && it != std::filesystem::directory_iterator();
       it.increment(error)) {
    std::string name = it->path().filename().string();
    if (auto entry = message_entry(name)) {
      if (message_flags_.empty()) message_flags_.resize(kFiveDigitNumbers);
      message_flags_[entry->msg_num] |=
          name.starts_with("MSG") ? entry->upper_flag : entry->lower_flag;
      continue;
    }
    std::string lower = lower_case(name);
    auto [slot, inserted] = names_.try_emplace(lower, name);
    if (!inserted && slot->second != lower &&
        (name == lower || name < slot->second)) {
      slot->second = name;
    }
  }
  if (error) {
    reason = error.message();
    return false;
  }
  return true;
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
  std::string name(lower_name);
  if (auto entry = message_entry(lower_name);
      entry && message_flags_of(*entry) != 0) {
    if ((message_flags_of(*entry) & entry->lower_flag) == 0) {
      name = upper_case(lower_name);
    }
  } else if (auto found = names_.find(lower_name); found != names_.end()) {
    name = found->second;
  }
  if (path_ == ".") return name;
  return path_ + "/" + name;
}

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
  idx.mid.resize(std::min(idx.mid.size(), kIdxMid.width - 1));
  return idx;
}

ReadResult read_record(std::FILE* file, std::span<std::uint8_t> record) {
  std::size_t n = std::fread(record.data(), 1, record.size(), file);
  if (n == record.size()) return ReadResult::kRecord;
  return std::ferror(file) ? ReadResult::kError : ReadResult::kEnd;
}

}  // namespace mbx
