#include "common/dos_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A scratch stream holding |bytes|, positioned at its start.
dos::UniqueFile stream_with(const std::string& bytes) {
  dos::UniqueFile file(std::tmpfile());
  std::fwrite(bytes.data(), 1, bytes.size(), file.get());
  std::rewind(file.get());
  return file;
}

std::vector<std::string> read_all(const std::string& bytes,
                                  std::size_t capacity) {
  dos::UniqueFile file = stream_with(bytes);
  dos::TextReader reader(file.get());
  std::vector<std::string> lines;
  std::string line;
  while (reader.read_line(line, capacity)) lines.push_back(line);
  EXPECT_FALSE(reader.failed());
  return lines;
}

using Lines = std::vector<std::string>;

TEST(TextReader, SplitsLinesAndDropsCarriageReturns) {
  struct Case {
    std::string bytes;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"a\r\nb\n", {"a\n", "b\n"}},
      {"a\rb\r\r\n", {"ab\n"}},  // a CR anywhere is dropped
      {"\r\n\n", {"\n", "\n"}},
      {"last", {"last"}},
      {"a\n\x1A"
       "b\n",
       {"a\n"}},  // 0x1A ends the file
      {"ab\x1A\n", {"ab"}},
      {"\x1A", {}},
      {std::string("a\0b\n", 4), {std::string("a\0b\n", 4)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_all(c.bytes, 256), c.lines) << c.bytes;
  }
}

TEST(TextReader, LongLineArrivesInPiecesOfCapacityMinusOne) {
  EXPECT_EQ(read_all("abcdefg\n", 4), (Lines{"abc", "def", "g\n"}));
  // The line feed of a line that fills a piece exactly is a piece of its own.
  EXPECT_EQ(read_all("abc\nd\n", 4), (Lines{"abc", "\n", "d\n"}));
  // Dropped carriage returns take no room in the piece.
  EXPECT_EQ(read_all("a\r\rbc\r\n", 4), (Lines{"abc", "\n"}));
}

TEST(TextReader, EndOfFileIsSticky) {
  dos::UniqueFile file = stream_with(
      "a\x1A"
      "b\n");
  dos::TextReader reader(file.get());
  std::string line;
  EXPECT_TRUE(reader.read_line(line, 80));
  EXPECT_FALSE(reader.read_line(line, 80));
  EXPECT_FALSE(reader.read_line(line, 80));
  EXPECT_TRUE(line.empty());
}

TEST(TextWriter, ExpandsLineFeedsOnly) {
  dos::UniqueFile file(std::tmpfile());
  dos::TextWriter writer(file.get());
  writer.write("a\nb\r\x1A\n");
  EXPECT_TRUE(writer.ok());
  std::rewind(file.get());
  char buffer[32];
  std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
  EXPECT_EQ(std::string(buffer, n), "a\r\nb\r\x1A\r\n");
}

TEST(TextWriter, ReportsAFailedWrite) {
  dos::UniqueFile file = dos::open_file("/dev/full", "wb");
  ASSERT_TRUE(file);
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  dos::TextWriter writer(file.get());
  writer.put('x');
  EXPECT_FALSE(writer.ok());
}

}  // namespace
