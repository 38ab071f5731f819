// Fuzzes the DOS text reader and writer. The first input byte picks the line
// capacity, the rest is the file. The pieces read must be exactly the file
// up to its first 0x1A with every CR dropped, cut after each line feed and
// wherever a piece is full; writing them back and reading again must give
// the same pieces.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/dos_text.h"
#include "fuzz/fuzz_input.h"

namespace {

// Bytes written, in memory.
class StringSink final : public dos::ByteSink {
 public:
  bool write(const char* data, std::size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
  std::vector<std::uint8_t> bytes;
};

std::vector<std::string> read_pieces(const std::vector<std::uint8_t>& bytes,
                                     std::size_t capacity) {
  dos::MemorySource source(bytes);
  dos::TextReader reader(source);
  std::vector<std::string> pieces;
  std::string line;
  while (reader.read_line(line, capacity)) pieces.push_back(line);
  fuzz::check(!reader.failed(), "no read error from memory");
  fuzz::check(line.empty(), "end of file leaves the line empty");
  fuzz::check(!reader.read_line(line, capacity), "end of file stays");
  return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  const std::size_t capacity = 2 + data[0] % 255;  // 2 to 256
  std::vector<std::uint8_t> bytes(data + 1, data + size);

  std::string expected;
  for (std::uint8_t byte : bytes) {
    if (byte == 0x1A) break;
    if (byte != '\r') expected.push_back(static_cast<char>(byte));
  }

  const std::vector<std::string> pieces = read_pieces(bytes, capacity);
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    fuzz::check(piece.size() <= capacity - 1, "a piece fits its capacity");
    std::size_t feed = piece.find('\n');
    fuzz::check(feed == std::string::npos || feed == piece.size() - 1,
                "a line feed ends its piece");
    fuzz::check(feed != std::string::npos || piece.size() == capacity - 1 ||
                    i + 1 == pieces.size(),
                "only a full piece or the last one lacks a line feed");
    joined += piece;
  }
  fuzz::check(joined == expected, "the pieces are the text, CRs dropped");

  // Written back, every line feed becomes CR LF and nothing else changes.
  StringSink sink;
  dos::TextWriter writer(sink);
  for (const std::string& piece : pieces) writer.write(piece);
  writer.flush();
  fuzz::check(writer.ok(), "writing to memory succeeds");
  const std::vector<std::uint8_t>& again = sink.bytes;
  fuzz::check(
      static_cast<std::size_t>(std::count(again.begin(), again.end(), '\r')) ==
          static_cast<std::size_t>(
              std::count(expected.begin(), expected.end(), '\n')),
      "one CR written per line feed");
  fuzz::check(read_pieces(again, capacity) == pieces,
              "what was written reads back the same");
  return 0;
}
