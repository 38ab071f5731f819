#include "common/dos_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::vector<std::string> lines_of(dos::TextReader& reader,
                                  std::size_t capacity) {
  std::vector<std::string> lines;
  std::string line;
  while (reader.read_line(line, capacity)) lines.push_back(line);
  EXPECT_FALSE(reader.failed());
  return lines;
}

// Hands out at most |step| bytes per read, so that reads end mid-line, and
// fails at |fail_at| bytes when asked to.
class SlowSource final : public dos::ByteSource {
 public:
  SlowSource(std::string bytes, std::size_t step,
             std::size_t fail_at = std::string::npos)
      : bytes_(std::move(bytes)), step_(step), fail_at_(fail_at) {}
  std::size_t read(char* data, std::size_t size) override {
    if (next_ >= fail_at_) failed_ = true;
    if (failed_) return 0;
    std::size_t n = std::min({size, step_, bytes_.size() - next_});
    bytes_.copy(data, n, next_);
    next_ += n;
    return n;
  }
  bool failed() const override { return failed_; }

 private:
  std::string bytes_;
  std::size_t step_;
  std::size_t fail_at_;
  std::size_t next_ = 0;
  bool failed_ = false;
};

// The lines of |bytes| from memory, which a source that hands them out a
// byte at a time must agree on.
std::vector<std::string> read_all(const std::string& bytes,
                                  std::size_t capacity) {
  dos::MemorySource source(bytes);
  dos::TextReader reader(source);
  std::vector<std::string> lines = lines_of(reader, capacity);
  SlowSource slow(bytes, 1);
  dos::TextReader slow_reader(slow);
  EXPECT_EQ(lines_of(slow_reader, capacity), lines);
  return lines;
}

class StringSink final : public dos::ByteSink {
 public:
  explicit StringSink(std::size_t room = std::string::npos) : room_(room) {}
  bool write(const char* data, std::size_t size) override {
    if (bytes.size() + size > room_) return false;
    bytes.append(data, size);
    return true;
  }
  std::string bytes;

 private:
  std::size_t room_;
};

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
  const std::string text =
      "a\x1A"
      "b\n";
  dos::MemorySource source(text);
  dos::TextReader reader(source);
  std::string line;
  EXPECT_TRUE(reader.read_line(line, 80));
  EXPECT_FALSE(reader.read_line(line, 80));
  EXPECT_FALSE(reader.read_line(line, 80));
  EXPECT_TRUE(line.empty());
}

TEST(TextReader, ReadsASourceAcrossItsBlocks) {
  // A CR LF split between two reads, and text longer than a block.
  std::string text = "a\r";
  text += "\nb" + std::string(2 * dos::kBlockSize, 'x') + "\r\n\x1A" + "c";
  SlowSource source(text, 2);
  dos::TextReader reader(source);
  Lines lines = lines_of(reader, 3 * dos::kBlockSize);
  EXPECT_EQ(lines,
            (Lines{"a\n", "b" + std::string(2 * dos::kBlockSize, 'x') + "\n"}));
}

TEST(TextReader, ReportsAFailedSource) {
  SlowSource source("line 1\nline 2\n", 4, 9);
  dos::TextReader reader(source);
  std::string line;
  EXPECT_TRUE(reader.read_line(line, 80));
  EXPECT_FALSE(reader.failed());
  EXPECT_TRUE(reader.read_line(line, 80));  // the part read before the fault
  EXPECT_FALSE(reader.read_line(line, 80));
  EXPECT_TRUE(reader.failed());
}

TEST(TextWriter, HoldsBackTextForASinkUntilFlushed) {
  StringSink sink;
  dos::TextWriter writer(sink);
  std::string text(dos::kBlockSize, 'x');
  text += "\n\x1A";
  writer.write(text);
  EXPECT_EQ(sink.bytes, std::string(dos::kBlockSize, 'x'));
  writer.flush();
  EXPECT_TRUE(writer.ok());
  EXPECT_EQ(sink.bytes, std::string(dos::kBlockSize, 'x') + "\r\n\x1A");
}

TEST(TextWriter, ReportsAFullSinkAndWritesNothingAfterIt) {
  StringSink sink(dos::kBlockSize + 1);
  dos::TextWriter writer(sink);
  writer.write(std::string(dos::kBlockSize + 2, 'x'));
  writer.flush();
  EXPECT_FALSE(writer.ok());
  writer.write("y");
  writer.flush();
  EXPECT_EQ(sink.bytes, std::string(dos::kBlockSize, 'x'));
}

TEST(TextWriter, ExpandsLineFeedsOnly) {
  StringSink sink;
  dos::TextWriter writer(sink);
  writer.write("a\nb\r\x1A\n");
  writer.flush();
  EXPECT_TRUE(writer.ok());
  EXPECT_EQ(sink.bytes, "a\r\nb\r\x1A\r\n");
}

}  // namespace
