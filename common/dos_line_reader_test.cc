#include "common/dos_line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/dos_text.h"

namespace {

using Lines = std::vector<std::string>;

dos::UniqueFile stream_with(const std::string& bytes) {
  dos::UniqueFile file(std::tmpfile());
  std::fwrite(bytes.data(), 1, bytes.size(), file.get());
  std::rewind(file.get());
  return file;
}

Lines read_fixed(const std::string& bytes, std::size_t capacity) {
  dos::UniqueFile file = stream_with(bytes);
  dos::LineReader reader(file.get());
  std::vector<char> buffer(capacity);
  Lines lines;
  for (std::string_view line; !(line = reader.read_line(buffer)).empty();) {
    lines.emplace_back(line);
  }
  EXPECT_TRUE(reader.read_line(buffer).empty()) << "end of file is sticky";
  EXPECT_FALSE(reader.failed());
  return lines;
}

Lines read_growing(const std::string& bytes, std::size_t capacity) {
  dos::UniqueFile file = stream_with(bytes);
  dos::TextReader reader(file.get());
  Lines lines;
  for (std::string line; reader.read_line(line, capacity);) {
    lines.push_back(line);
  }
  return lines;
}

// The fixed-buffer reader splits every text as the string reader does.
TEST(LineReader, ReadsWhatTextReaderReads) {
  const std::string texts[] = {
      "",
      "a\r\nb\n",
      "a\rb\r\r\n",
      "\r\n\n",
      "last",
      "a\n\x1A"
      "b\n",
      "ab\x1A\n",
      "\x1A",
      std::string("a\0b\n", 4),
      "abcdefg\n",
      "abc\nd\n",
      "a\r\rbc\r\n",
      std::string(200, 'x') + "\r\n" + std::string(79, 'y') + "\n",
  };
  for (const std::string& text : texts) {
    for (std::size_t capacity : {2u, 4u, 81u, 256u}) {
      EXPECT_EQ(read_fixed(text, capacity), read_growing(text, capacity))
          << testing::PrintToString(text) << " capacity " << capacity;
    }
  }
  EXPECT_EQ(read_fixed("ab\r\ncdef\x1Ag", 4), (Lines{"ab\n", "cde", "f"}));
}

TEST(LineReader, ReportsAStreamThatCannotBeRead) {
  dos::UniqueFile directory(std::fopen("/", "rb"));
  ASSERT_TRUE(directory);
  dos::LineReader reader(directory.get());
  char buffer[81];
  EXPECT_TRUE(reader.read_line(buffer).empty());
  EXPECT_TRUE(reader.failed());
}

}  // namespace
