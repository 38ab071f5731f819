#include "common/dos_line_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/dos_text.h"

namespace {

using Lines = std::vector<std::string>;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// A scratch file holding |bytes|, positioned at its start.
UniqueFile stream_with(const std::string& bytes) {
  UniqueFile file(std::tmpfile());
  std::fwrite(bytes.data(), 1, bytes.size(), file.get());
  std::rewind(file.get());
  return file;
}

Lines read_lines(dos::LineReader& reader, std::size_t capacity) {
  std::vector<char> buffer(capacity);
  Lines lines;
  for (std::string_view line; !(line = reader.read_line(buffer)).empty();) {
    lines.emplace_back(line);
  }
  EXPECT_TRUE(reader.read_line(buffer).empty()) << "end of file is sticky";
  EXPECT_FALSE(reader.failed());
  return lines;
}

// The lines of |bytes| read from a file, and from memory: both must agree.
Lines read_fixed(const std::string& bytes, std::size_t capacity) {
  UniqueFile file = stream_with(bytes);
  dos::LineReader from_file(fileno(file.get()));
  Lines lines = read_lines(from_file, capacity);
  dos::LineReader from_memory(bytes);
  EXPECT_EQ(read_lines(from_memory, capacity), lines) << "read from memory";
  return lines;
}

Lines read_growing(const std::string& bytes, std::size_t capacity) {
  dos::MemorySource source(bytes);
  dos::TextReader reader(source);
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
      std::string(1500, 'z') + "\r",  // beyond one block of the file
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
  // A directory opens but cannot be read, like a file on a failing disk.
  int directory = open("/", O_RDONLY);
  ASSERT_GE(directory, 0);
  dos::LineReader reader(directory);
  char buffer[81];
  EXPECT_TRUE(reader.read_line(buffer).empty());
  EXPECT_TRUE(reader.failed());
  EXPECT_EQ(reader.error(), EISDIR);
  close(directory);
}

}  // namespace
