// The one builder of mailbox stores in the layout before 1.42, for the
// demo, the benchmark and the tests: records field by field, little-endian
// numbers, text fields padded with zero bytes. It writes what mbxconv
// reads; mbxconv itself does not link it.
#ifndef MBXCONV_OLD_STORE_H_
#define MBXCONV_OLD_STORE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mbx::old_store {

std::string le16(unsigned value);
std::string le32(std::uint32_t value);
// |text| in a field of |width| bytes: at most width - 1 characters, then
// zero bytes.
std::string text_field(std::string_view text, std::size_t width);

// The system record of 6 bytes.
std::string sys_record(int num_users, unsigned last_message, int num_messages);

struct User {
  std::string callsign;
  std::string name;
  std::string homebbs;
  unsigned status = 0;
  unsigned level = 0;
  std::int32_t lastcalled = 0;
  int times_called = 0;
};
// A user record of 70 bytes; the counters other than times_called are 0.
std::string user_record(const User& user);

struct IndexEntry {
  int size = 100;
  int status = 1;
  std::uint16_t msg_num = 0;
  std::string to = "ALL";
  std::string from = "DL1ABC";
  std::string time;
  std::string subject;
};
// An old index record of 180 bytes.
std::string old_index_record(const IndexEntry& entry);

// "%u_%s"'s station: N0CALL, forwarding "via DB0XYZ".
extern const char kConfig[];

struct Message {
  std::uint16_t msg_num;
  std::string text;
};
struct Store {
  std::string sys;
  std::string users;
  std::string config;
  std::string index;
  std::vector<Message> messages;
};

// The demo's store: four messages as DOS and Unix editors left them, one
// with junk after an old end marker, one with a long line.
Store sample_store();
// The tests' store: messages 1 to |count|, each a few CR LF lines, one of
// them 300 characters long, and an old 0x1A.
Store test_store(unsigned count);
// The benchmark's store: messages 1 to |count| of 200 bytes to 8 KB (about
// 2 KB on average), the same for every run.
Store bench_store(unsigned count);

// Writes |store| under |dir|/pms; false, with |error| saying why, when it
// cannot.
bool write_store(const std::string& dir, const Store& store,
                 std::string& error);

}  // namespace mbx::old_store

#endif  // MBXCONV_OLD_STORE_H_
