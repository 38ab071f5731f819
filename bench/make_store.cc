// Writes an old-layout mailbox store for the benchmark: pms/ under the
// given directory with messages 1 to N, their sizes drawn from 200 bytes to
// 8 KB (about 2 KB on average), CR LF lines and a final 0x1A.
// Usage: make_store DIR N
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// The low byte goes first and bits above the lowest 16 are dropped: 300 becomes 0x2C 0x01.
void put_u16(std::string& out, unsigned value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8 & 0xFF));
}

// Text is cut to width - 1 characters and padded with NULs, so the field ends in at least one NUL.
void put_text(std::string& out, const std::string& text, std::size_t width) {
  std::string field = text.substr(0, width - 1);
  field.resize(width, '\0');
  out += field;
}

void write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file << bytes;
  // A failed open sets the stream's error state too, so it is caught here along with a failed
  // insertion.
  if (!file) {
    std::fprintf(stderr, "make_store: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_store DIR N\n");
    return 2;
  }
  const std::filesystem::path pms = std::filesystem::path(argv[1]) / "pms";
  const unsigned count = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
  // The counts and message numbers go into 16-bit fields, and 65535 is the highest value that
  // fits.
  if (count > 65535) {
    std::fprintf(stderr, "make_store: at most 65535 messages\n");
    return 2;
  }
  std::filesystem::create_directories(pms / "mail");

  std::string sys;
  put_u16(sys, 1);      // num_users
  put_u16(sys, count);  // last_message
  put_u16(sys, count);  // num_messages
  write(pms / "rbxpms.sys", sys);

  std::string user;
  put_text(user, "N0CALL", 8);
  put_text(user, "Op", 10);
  put_text(user, "DB0XYZ.#NRW.DEU.EU", 31);
  // The three fields take 8 + 10 + 31 = 49 bytes; NULs fill the record up to 70.
  user.resize(70, '\0');
  write(pms / "rbxpms.usr", user);

  write(pms / "rbxpms.cfg",
        "N0CALL\r\nline 2\r\n*\r\n4\r\n5\r\n6\r\n7\r\n*\r\n9\r\n"
        "via DB0XYZ\r\n");

  // With a fixed seed, repeated runs of the same build write the same messages.
  std::mt19937 random(42);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> line_length(20, 79);
  // Only printable ASCII is drawn, so no stray CR, LF or 0x1A can break a line or end the text
  // early.
  std::uniform_int_distribution<int> letter(' ', '~');
  std::string index;
  for (unsigned msg_num = 1; msg_num <= count; ++msg_num) {
    // u^3 leans towards short messages: 200 + 7,992 / 4 bytes on average.
    double u = unit(random);
    auto size = static_cast<std::size_t>(200 + 7992 * u * u * u);
    std::string text;
    // Room is kept for CR LF and the final 0x1A, so the text comes out at size bytes, or one more:
    // when a line ends at size - 2, another pass adds a bare CR LF.
    while (text.size() + 1 < size) {
      int length = line_length(random);
      for (int i = 0; i < length && text.size() + 3 < size; ++i) {
        text.push_back(static_cast<char>(letter(random)));
      }
      text += "\r\n";
    }
    text.push_back('\x1A');
    char name[16];
    std::snprintf(name, sizeof name, "msg%05u.txt", msg_num);
    write(pms / "mail" / name, text);

    // The fields add up to 3 * 2 + 41 + 41 + 10 + 81 = 179 bytes, and the last byte makes 180.
    std::string record;
    put_u16(record, static_cast<unsigned>(text.size()) & 0x7FFF);  // size
    put_u16(record, 0);                                             // status
    put_u16(record, msg_num);
    put_text(record, "ALL", 41);
    put_text(record, "DL1ABC", 41);
    put_text(record, "920224", 10);
    put_text(record, "Subject " + std::to_string(msg_num), 81);
    record.push_back('\0');  // alignment
    index += record;
  }
  write(pms / "rbxpms.idx", index);
  return 0;
}
