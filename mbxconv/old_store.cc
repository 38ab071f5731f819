/*
 * Builds mailbox stores in memory as byte strings and writes them out as a directory tree. The
 * field helpers turn numbers and text into fixed-width bytes, the record builders join those into
 * records, and the store makers append an index record for each message, in the order of the
 * messages. write_store then gives each string its own file. Counts and sizes are passed in
 * separately from the data they describe, so a change to one means a look at the other.
 */
#include "mbxconv/old_store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

namespace mbx::old_store {

namespace {

// Number 7 gives msg00007.txt. Five digits hold the largest 16-bit number, 65535, so the 12
// characters and the closing zero fit in the 16 bytes.
std::string message_file(std::uint16_t msg_num) {
  char name[16];
  std::snprintf(name, sizeof name, "msg%05u.txt", unsigned{msg_num});
  return name;
}

bool write_file(const std::filesystem::path& path, const std::string& bytes,
                std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  bool ok = file != nullptr &&
            std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Closing flushes what is still buffered, so a full disk may show up only here. The file is
  // closed even when the write fell short.
  if (file != nullptr && std::fclose(file) != 0) ok = false;
  if (!ok) error = path.string() + ": " + std::strerror(errno);
  return ok;
}

}  // namespace

// Low byte first: 0x1234 becomes 34 12. Bits above the low 16 are dropped.
std::string le16(unsigned value) {
  return {static_cast<char>(value & 0xFF),
          static_cast<char>(value >> 8 & 0xFF)};
}

std::string le32(std::uint32_t value) {
  return le16(value & 0xFFFF) + le16(value >> 16);
}

std::string text_field(std::string_view text, std::size_t width) {
  std::string field(text.substr(0, width - 1));
  field.resize(width, '\0');
  return field;
}

std::string sys_record(int num_users, unsigned last_message, int num_messages) {
  return le16(static_cast<unsigned>(num_users) & 0xFFFF) + le16(last_message) +
         le16(static_cast<unsigned>(num_messages) & 0xFFFF);
}

// The text fields take 8 + 10 + 31 = 49 bytes, status and level make 51, and the zero byte puts
// lastcalled at offset 52. times_called ends at 58, and the resize fills the last 12 bytes.
std::string user_record(const User& user) {
  std::string record = text_field(user.callsign, 8) +
                       text_field(user.name, 10) + text_field(user.homebbs, 31);
  record += static_cast<char>(user.status);
  record += static_cast<char>(user.level);
  record += '\0';  // alignment
  record += le32(static_cast<std::uint32_t>(user.lastcalled));
  record += le16(static_cast<unsigned>(user.times_called) & 0xFFFF);
  record.resize(70, '\0');  // uploads and downloads
  return record;
}

// The numbers take 6 bytes, the texts 41 + 41 + 10 + 81 = 173, and the closing zero byte makes
// 180.
std::string old_index_record(const IndexEntry& entry) {
  return le16(static_cast<unsigned>(entry.size) & 0xFFFF) +
         le16(static_cast<unsigned>(entry.status) & 0xFFFF) +
         le16(entry.msg_num) + text_field(entry.to, 41) +
         text_field(entry.from, 41) + text_field(entry.time, 10) +
         text_field(entry.subject, 81) + std::string(1, '\0');
}

// The marker lines are the third and the eighth, so the forwarding text is the tenth line.
const char kConfig[] =
    "N0CALL\r\nline 2\r\n*\r\n4\r\n5\r\n6\r\n7\r\n*\r\n9\r\nvia DB0XYZ\r\n";

Store sample_store() {
  Store store;
  // Two users, 40 as the highest message number, four messages: these have to follow the users and
  // samples below.
  store.sys = sys_record(2, 40, 4);
  store.users = user_record({"N0CALL", "Pat", "N0BBS.#NCA.USA.NOAM", 1, 9,
                             700000000, 412}) +
                user_record({"N1CALL", "Sam", "N0BBS", 0, 1, 690000000, 17});
  // The operator's callsign on line 1, the forwarding text on the line
  // after the line that follows the second marker line.
  for (const char* line :
       {"N0CALL", "Demo station mailbox, Anytown",
        "Welcome to the N0CALL mailbox.", "Type H for help, B to leave.", "*",
        "beacon 30", "max-messages 200", "lines-per-page 24", "prompt >",
        "Mail for: N0CALL N1CALL", "*** end of the beacon text", "forwarding",
        "[Anytown, grid AA00aa]"}) {
    store.config += std::string(line) + "\r\n";
  }
  std::string report = "Position report follows.\r\n";
  // Each piece is 10 characters, so 30 of them make the line of 300.
  for (int i = 1; i <= 30; ++i) {
    char piece[16];
    std::snprintf(piece, sizeof piece, "QTH%03d-ok ", i);
    report += piece;
  }
  report += "\r\nEnd of report";
  struct Sample {
    Message message;
    const char* to;
    const char* from;
    const char* time;
    const char* subject;
  };
  // In message 12 the length 97 covers the literal's 96 characters and its closing zero byte, so a
  // zero byte stands before the last word. Editing that literal means counting again, for a length
  // beyond the closing zero would read past its end.
  const Sample samples[] = {
      // Written by a DOS editor: CR LF lines, one 0x1A at the end.
      {{3,
        "Net tonight at 20:00 on the club repeater.\r\nCheck-ins welcome, all "
        "modes.\r\n73, Sam\r\n\x1A"},
       "ALL",
       "N1CALL",
       "920224",
       "Club net tonight"},
      // Written on Unix: bare LF lines, no end marker.
      {{7,
        "Hello Pat,\nthe fax from yesterday printed fine.\nCan you send the "
        "next one at 180 dpi?\nSam\n"},
       "N0CALL",
       "N1CALL",
       "920225",
       "Re: fax"},
      // An old end marker, and after it junk left by an earlier, longer text.
      {{12, std::string("Fax page received, 400 rows.\r\nPrinted on the club "
                        "printer.\r\n\x1A"
                        "left over from an older message\r\n\xFF\xFE",
                        97) +
                "junk"},
       "N0CALL",
       "N0CALL",
       "920226",
       "Fax log"},
      // One line of 300 characters, and a last line without a line break.
      {{40, report}, "N0CALL", "N1CALL", "920301", "Position report"},
  };
  for (const Sample& sample : samples) {
    store.index +=
        old_index_record({static_cast<int>(sample.message.text.size()), 1,
                          sample.message.msg_num, sample.to, sample.from,
                          sample.time, sample.subject});
    store.messages.push_back(sample.message);
  }
  return store;
}

Store test_store(unsigned count) {
  Store store;
  store.sys = sys_record(1, 120, 45);
  store.users = user_record({"N0CALL", "Op", "DB0XYZ"});
  store.config = kConfig;
  for (unsigned n = 1; n <= count; ++n) {
    auto msg_num = static_cast<std::uint16_t>(n);
    // The size is 100 whatever the text's length. The text itself mixes CR LF with one bare LF.
    store.index += old_index_record({100, 1, msg_num, "ALL", "DL1ABC", "920224",
                                     "Subject " + std::to_string(n)});
    store.messages.push_back({msg_num, "Message " + std::to_string(n) +
                                           "\r\nsecond line\n" +
                                           std::string(300, 'x') + "\r\n\x1A"});
  }
  return store;
}

Store bench_store(unsigned count) {
  Store store;
  store.sys = sys_record(1, count, static_cast<int>(count));
  store.users = user_record({"N0CALL", "Op", "DB0XYZ.#NRW.DEU.EU"});
  store.config = kConfig;
  // The fixed seed repeats the same sequence in every run. How the distributions use it is up to
  // the standard library, so another library may give other texts.
  std::mt19937 random(42);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> line_length(20, 79);
  std::uniform_int_distribution<int> letter(' ', '~');
  for (unsigned n = 1; n <= count; ++n) {
    // u^3 leans towards short messages: 200 + 7,992 / 4 bytes on average.
    double u = unit(random);
    auto size = static_cast<std::size_t>(200 + 7992 * u * u * u);
    std::string text;
    // The inner limit leaves room for CR LF and the end marker. With size 200, a last line stops
    // at 197 bytes, CR LF makes 199 and the marker 200. If a line ends at 198, one more empty line
    // is added and the text comes to 201.
    while (text.size() + 1 < size) {
      int length = line_length(random);
      for (int i = 0; i < length && text.size() + 3 < size; ++i) {
        text.push_back(static_cast<char>(letter(random)));
      }
      text += "\r\n";
    }
    text.push_back('\x1A');
    auto msg_num = static_cast<std::uint16_t>(n);
    store.index += old_index_record({static_cast<int>(text.size() & 0x7FFF), 0,
                                     msg_num, "ALL", "DL1ABC", "920224",
                                     "Subject " + std::to_string(n)});
    store.messages.push_back({msg_num, std::move(text)});
  }
  return store;
}

bool write_store(const std::string& dir, const Store& store,
                 std::string& error) {
  const std::filesystem::path pms = std::filesystem::path(dir) / "pms";
  std::error_code made;
  // Creates dir and pms as well where needed. A tree that exists is no error, and message files
  // already in it stay unless a message with the same number overwrites them.
  std::filesystem::create_directories(pms / "mail", made);
  if (made) {
    error = (pms / "mail").string() + ": " + made.message();
    return false;
  }
  if (!write_file(pms / "rbxpms.sys", store.sys, error) ||
      !write_file(pms / "rbxpms.usr", store.users, error) ||
      !write_file(pms / "rbxpms.cfg", store.config, error) ||
      !write_file(pms / "rbxpms.idx", store.index, error)) {
    return false;
  }
  for (const Message& message : store.messages) {
    if (!write_file(pms / "mail" / message_file(message.msg_num), message.text,
                    error)) {
      return false;
    }
  }
  return true;
}

}  // namespace mbx::old_store
