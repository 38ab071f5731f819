/*
 * Pins the byte layout by feeding handmade records to the readers and comparing what the writers
 * give back byte for byte. The index fixture is filled with nonzero junk before its texts go in,
 * so a byte that leaks past a terminator shows up in the comparison. Further cases cover full
 * fields, the signs of the numbers, the length limit of the identifier, message file names and a
 * file that ends inside a record.
 */
#include "mbxconv/records.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "mbxconv/store.h"

namespace mbx {
namespace {

// Takes the whole field, zeros included, so that a comparison also covers the terminator and the
// padding.
std::string text_at(const std::array<std::uint8_t, kIdxSize>& bytes,
                    std::size_t offset, std::size_t width) {
  return std::string(
      bytes.begin() + static_cast<std::ptrdiff_t>(offset),
      bytes.begin() + static_cast<std::ptrdiff_t>(offset + width));
}

std::string zeros(std::size_t n) { return std::string(n, '\0'); }

TEST(SysRecord, WritesTheEightBytesOfVersion142) {
  const std::array<std::uint8_t, kOldSysSize> old_bytes{3, 0, 120, 0, 45, 0};
  SYS sys = read_old_sys(old_bytes);
  EXPECT_EQ(sys.num_users, 3);
  EXPECT_EQ(sys.last_message, 120);
  EXPECT_EQ(sys.num_messages, 45);
  EXPECT_EQ(sys.pms_version, 0);
  sys.pms_version = kVersion142;
  // Low byte first: 120 is 0x78, 45 is 0x2D and 142 is 0x8E.
  const std::array<std::uint8_t, kSysSize> expected{0x03, 0x00, 0x78, 0x00,
                                                    0x2D, 0x00, 0x8E, 0x00};
  EXPECT_EQ(write_sys(sys), expected);
}

TEST(SysRecord, KeepsSignsAndTheUnsignedLastMessage) {
  // The same FF FF must read as -1 in the signed user count and as 65535 in the message number; 00
  // 80 is the lowest signed 16-bit value, -32768.
  const std::array<std::uint8_t, kSysSize> bytes{0xFF, 0xFF, 0xFF, 0xFF,
                                                 0x00, 0x80, 0x8E, 0x00};
  SYS sys = read_sys(bytes);
  EXPECT_EQ(sys.num_users, -1);
  EXPECT_EQ(sys.last_message, 65535);
  EXPECT_EQ(sys.num_messages, -32768);
  EXPECT_EQ(sys.pms_version, 142);
  EXPECT_EQ(write_sys(sys), bytes);
}

TEST(UserRecord, ReadsEveryFieldAtItsOffset) {
  std::array<std::uint8_t, kUserSize> bytes{};
  std::memcpy(&bytes[0], "DL1ABC", 6);
  std::memcpy(&bytes[8], "Hans", 4);
  std::memcpy(&bytes[18], "DB0XYZ.DEU.EU", 13);
  bytes[49] = 7;
  bytes[50] = 9;
  bytes[51] = 0xEE;                                     // alignment, no meaning
  const std::uint8_t tail[] = {0x04, 0x03, 0x02, 0x01,  // lastcalled at 52
                               0x05, 0x00, 0xFE, 0xFF, 0x10, 0x20, 0x30,
                               0x40, 0x02, 0x00, 0x78, 0x56, 0x34, 0x92};
  std::memcpy(&bytes[52], tail, sizeof tail);
  USER user = read_user(bytes);
  EXPECT_EQ(user.callsign, "DL1ABC");
  EXPECT_EQ(user.name, "Hans");
  EXPECT_EQ(user.homebbs, "DB0XYZ.DEU.EU");
  EXPECT_EQ(user.status, 7);
  EXPECT_EQ(user.level, 9);
  EXPECT_EQ(user.lastcalled, 0x01020304);
  EXPECT_EQ(user.times_called, 5);
  EXPECT_EQ(user.num_upload, -2);
  EXPECT_EQ(user.size_upload, 0x40302010);
  EXPECT_EQ(user.num_download, 2);
  // The top bit of 0x92345678 is set, so the field comes out negative.
  EXPECT_EQ(user.size_download, static_cast<std::int32_t>(0x92345678));
}

TEST(UserRecord, TextWithoutTerminatorStopsBeforeTheFieldEnd) {
  std::array<std::uint8_t, kUserSize> bytes;
  bytes.fill('X');
  USER user = read_user(bytes);
  // One character fewer than each width of 8, 10 and 31, as the last byte is kept for a
  // terminator.
  EXPECT_EQ(user.callsign, std::string(7, 'X'));
  EXPECT_EQ(user.name, std::string(9, 'X'));
  EXPECT_EQ(user.homebbs, std::string(30, 'X'));
}

// An old record whose text fields carry junk after their terminators.
std::array<std::uint8_t, kOldIdxSize> old_record_with_junk() {
  std::array<std::uint8_t, kOldIdxSize> bytes;
  // The filler is nonzero, so only the explicit zeros copied in below end the texts.
  bytes.fill(0xAA);
  const std::uint8_t head[] = {0x34, 0x12, 0xFF, 0xFF, 0x07, 0x00};
  std::memcpy(&bytes[0], head, sizeof head);
  std::memcpy(&bytes[6], "ALL\0", 4);
  std::memcpy(&bytes[47], "DL1ABC\0", 7);
  std::memcpy(&bytes[88], "920224\0", 7);
  std::memcpy(&bytes[98], "Hello\0", 6);
  return bytes;
}

TEST(IndexRecord, ConvertsIntoTwoHundredBytesWithMidAt179) {
  OLD_IDX old = read_old_idx(old_record_with_junk());
  EXPECT_EQ(old.size, 0x1234);
  EXPECT_EQ(old.status, -1);
  EXPECT_EQ(old.msg_num, 7);
  EXPECT_EQ(old.to, "ALL");
  EXPECT_EQ(old.subject, "Hello");

  std::array<std::uint8_t, kIdxSize> bytes =
      write_idx(convert_index_record(old, "N0CALL"));
  static_assert(sizeof bytes == 200);
  // The length is given because the literal holds a zero byte, at which the plain constructor
  // would stop.
  EXPECT_EQ(text_at(bytes, 0, 6), std::string("\x34\x12\xFF\xFF\x07\x00", 6));
  // The junk after each terminator does not reach the new record.
  EXPECT_EQ(text_at(bytes, 6, 41), "ALL" + zeros(38));
  EXPECT_EQ(text_at(bytes, 47, 41), "DL1ABC" + zeros(35));
  EXPECT_EQ(text_at(bytes, 88, 10), "920224" + zeros(4));
  EXPECT_EQ(text_at(bytes, 98, 81), "Hello" + zeros(76));
  EXPECT_EQ(text_at(bytes, 179, 21), "7_N0CALL" + zeros(13));
}

TEST(IndexRecord, FullFieldsStayTerminated) {
  std::array<std::uint8_t, kOldIdxSize> old_bytes;
  old_bytes.fill('S');  // no terminator anywhere
  std::array<std::uint8_t, kIdxSize> bytes =
      write_idx(convert_index_record(read_old_idx(old_bytes), "N0CALL"));
  EXPECT_EQ(text_at(bytes, 6, 41), std::string(40, 'S') + zeros(1));
  EXPECT_EQ(text_at(bytes, 98, 81), std::string(80, 'S') + zeros(1));
  // The subject's last character sits right before the identifier.
  EXPECT_EQ(bytes[177], 'S');
  EXPECT_EQ(bytes[178], 0);
  // Every old byte is 0x53, so the number is 0x5353, or 21331; eight characters reach just into
  // the callsign.
  EXPECT_EQ(text_at(bytes, 179, 8), "21331_N0");
}

TEST(IndexRecord, TellsAFieldWithoutTerminator) {
  EXPECT_FALSE(has_unterminated_text(old_record_with_junk()));
  // Each text field in turn filled to its last byte; the alignment byte
  // after the subject is no text.
  for (auto [offset, width] :
       {std::pair{6, 41}, {47, 41}, {88, 10}, {98, 81}}) {
    SCOPED_TRACE(offset);
    std::array<std::uint8_t, kOldIdxSize> bytes = old_record_with_junk();
    // Overwrites the zero of this field alone, since the memset ends where the width does. The
    // other three keep theirs, so each pass proves that its own field is looked at.
    std::memset(&bytes[static_cast<std::size_t>(offset)], 'x',
                static_cast<std::size_t>(width));
    EXPECT_TRUE(has_unterminated_text(bytes));
  }
  std::array<std::uint8_t, kOldIdxSize> bytes = old_record_with_junk();
  bytes[179] = 'x';
  EXPECT_FALSE(has_unterminated_text(bytes));
}

// The prefix 65535_ takes 6 characters and leaves 14 for the callsign, while 1_ leaves 18 of the
// 19 given; an empty callsign still gets the underscore.
TEST(IndexRecord, MidKeepsTheNumberAndAtMost20Characters) {
  struct Case {
    std::uint16_t msg_num;
    std::string sysop;
    std::string mid;
  } cases[] = {
      {7, "N0CALL", "7_N0CALL"},
      {0, "", "0_"},
      {65535, "ABCDEFGHIJKLMN", "65535_ABCDEFGHIJKLMN"},  // exactly 20
      {65535, "ABCDEFGHIJKLMNOPQRS", "65535_ABCDEFGHIJKLMN"},
      {1, "ABCDEFGHIJKLMNOPQRS", "1_ABCDEFGHIJKLMNOPQR"},
  };
  for (const Case& c : cases) {
    OLD_IDX old;
    old.msg_num = c.msg_num;
    IDX idx = convert_index_record(old, c.sysop);
    EXPECT_EQ(idx.mid, c.mid);
    // The field is one byte wider than the longest identifier, so at least one zero must follow
    // even at 20 characters.
    EXPECT_EQ(text_at(write_idx(idx), 179, 21),
              c.mid + zeros(21 - c.mid.size()));
  }
}

// 0 and 65535 are the ends of the uint16_t range, so the zero padding is tried at its longest and
// at none.
TEST(StoreNames, MessageNumbersHaveFiveDigits) {
  EXPECT_EQ(message_name(0), "msg00000.txt");
  EXPECT_EQ(message_name(7), "msg00007.txt");
  EXPECT_EQ(message_name(65535), "msg65535.txt");
  EXPECT_EQ(message_temp_name(7), "msg00007.t$$");
}

TEST(ReadRecord, FragmentCountsAsTheEnd) {
  // One whole record and 50 bytes of a second; the memory source does not fail, so the short read
  // is an end and not an error.
  std::string bytes(180 + 50, 'x');
  dos::MemorySource file(bytes);
  std::array<std::uint8_t, kOldIdxSize> record;
  EXPECT_EQ(read_record(file, record), ReadResult::kRecord);
  EXPECT_EQ(read_record(file, record), ReadResult::kEnd);
}

}  // namespace
}  // namespace mbx
