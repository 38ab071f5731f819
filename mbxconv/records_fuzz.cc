// Fuzzes the record readers and writers over arbitrary bytes: the input
// read as every record layout, and as an index file of old records. Text
// fields stay within their widths, numbers survive a round trip, and a
// converted index record keeps the old bytes it should and no others.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "mbxconv/records.h"

namespace {

using fuzz::check;

// The first |N| bytes of |input|, zero-padded.
template <std::size_t N>
std::array<std::uint8_t, N> first_bytes(std::span<const std::uint8_t> input) {
  std::array<std::uint8_t, N> bytes{};
  std::copy_n(input.begin(), std::min(N, input.size()), bytes.begin());
  return bytes;
}

bool fits(const std::string& text, std::size_t width) {
  return text.size() <= width - 1 && text.find('\0') == std::string::npos;
}

// The text field at |offset| of |record|: its characters up to the first
// zero or the width's last byte, then nothing but zeros.
void check_text_field(std::span<const std::uint8_t> record, std::size_t offset,
                      std::size_t width, const std::string& text,
                      const char* what) {
  check(fits(text, width), what);
  check(std::memcmp(record.data() + offset, text.data(), text.size()) == 0,
        what);
  for (std::size_t i = text.size(); i < width; ++i) {
    check(record[offset + i] == 0, what);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::span<const std::uint8_t> input(data, size);

  auto sys_bytes = first_bytes<mbx::kSysSize>(input);
  mbx::SYS sys = mbx::read_sys(sys_bytes);
  check(mbx::write_sys(sys) == sys_bytes, "the system record round-trips");
  mbx::SYS old_sys =
      mbx::read_old_sys(std::span(sys_bytes).first<mbx::kOldSysSize>());
  check(old_sys.num_users == sys.num_users &&
            old_sys.last_message == sys.last_message &&
            old_sys.num_messages == sys.num_messages &&
            old_sys.pms_version == 0,
        "the old system record is the first three fields");

  mbx::USER user = mbx::read_user(first_bytes<mbx::kUserSize>(input));
  check(fits(user.callsign, 8) && fits(user.name, 10) && fits(user.homebbs, 31),
        "user text fields fit their widths");

  auto old_bytes = first_bytes<mbx::kOldIdxSize>(input);
  mbx::OLD_IDX old = mbx::read_old_idx(old_bytes);
  // The callsign comes from the bytes after the record.
  std::string sysop;
  for (std::size_t i = mbx::kOldIdxSize; i < size && sysop.size() < 19; ++i) {
    if (data[i] == 0) break;
    sysop.push_back(static_cast<char>(data[i]));
  }
  mbx::IDX idx = mbx::convert_index_record(old, sysop);
  auto idx_bytes = mbx::write_idx(idx);
  check(std::equal(old_bytes.begin(), old_bytes.begin() + 6, idx_bytes.begin()),
        "size, status and msg_num are copied unchanged");
  check_text_field(idx_bytes, 6, 41, old.to, "to is copied to its terminator");
  check_text_field(idx_bytes, 47, 41, old.from, "from likewise");
  check_text_field(idx_bytes, 88, 10, old.time, "time likewise");
  check_text_field(idx_bytes, 98, 81, old.subject, "subject likewise");
  check_text_field(idx_bytes, 179, 21, idx.mid, "mid fits its field");
  std::string mid = std::to_string(old.msg_num) + "_" + sysop;
  check(idx.mid == mid.substr(0, 20), "mid is number, underscore, callsign");

  // The whole input as an index file: whole records, then the end.
  dos::MemorySource file(input);
  std::array<std::uint8_t, mbx::kOldIdxSize> record;
  std::size_t records = 0;
  mbx::ReadResult result;
  while ((result = mbx::read_record(file, record)) ==
         mbx::ReadResult::kRecord) {
    check(std::equal(record.begin(), record.end(),
                     data + records * mbx::kOldIdxSize),
          "records are read in file order");
    ++records;
  }
  check(result == mbx::ReadResult::kEnd, "memory ends, never fails");
  check(records == size / mbx::kOldIdxSize, "a trailing fragment is dropped");
  return 0;
}
