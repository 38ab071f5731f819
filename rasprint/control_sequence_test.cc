#include "rasprint/control_sequence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Sequences {
  Bytes start, row, end;
};

Sequences read_file(const std::string& text) {
  dos::LineReader reader(text);
  rasprint::ControlSequence start, row, end;
  rasprint::read_sequence(start, reader);
  rasprint::read_sequence(row, reader);
  rasprint::read_sequence(end, reader);
  auto bytes = [](const rasprint::ControlSequence& s) {
    return Bytes(s.view().begin(), s.view().end());
  };
  return {bytes(start), bytes(row), bytes(end)};
}

// The bytes of one block holding |lines| as its item lines.
Bytes block_of(const std::string& lines) {
  return read_file(lines + "***\n***\n***\n").start;
}

TEST(ReadSequence, ItemLines) {
  struct Case {
    std::string lines;
    Bytes bytes;
  } cases[] = {
      {"27,'E'\n", {0x1B, 0x45}},
      {"13 , 10\n", {0x0D, 0x0A}},
      {"'X' , 7\n", {0x58, 0x07}},
      {"27,\n", {0x1B, 0x00}},
      {"\n", {0x00}},
      {"'AB,D'\n", {0x41, 0x42, 0x2C, 0x44, 0x00}},
      {"ESC\n", {0x00}},
      {"0x1B\n", {0x00}},
      {"300,-1\n", {0x2C, 0xFF}},
      {",,\n", {0x00, 0x00, 0x00}},
      {"''\n", {}},
      {"'a'junk,+5\n", {'a', 0x05}},
      {"\t\v\f-256\n", {0x00}},
      {"99999999999999999999\n", {0xFF}},  // 10^20 - 1 mod 256 = 255
      {"27\n'E'\n", {0x1B, 0x45}},
      {"27,'E'\r\n", {0x1B, 0x45}},
      {"**** \n***x\n", {0x00, 0x00}},    // not terminators
      {"'open\n", {'o', 'p', 'e', 'n'}},  // quote ends at end of line
      {"7\x1A"
       "8\n***\n",
       {0x07}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(block_of(c.lines), c.bytes) << c.lines;
  }
}

TEST(ReadSequence, LinesArriveInPiecesOf80Characters) {
  // A line of exactly 80 characters: the rest is an empty line, one zero.
  std::string eighty = "'" + std::string(78, 'A') + "'";
  Bytes expected(78, 'A');
  expected.push_back(0x00);
  EXPECT_EQ(block_of(eighty + "\n"), expected);

  // A piece boundary cuts an item: "12" ends piece one, "3" starts piece two.
  std::string cut = std::string(78, ' ') + "123\n";
  EXPECT_EQ(block_of(cut), (Bytes{12, 3}));

  // A quote cut by the boundary closes at the end of its piece; the rest of
  // the text is an item of its own, read as a number.
  std::string quote = "'" + std::string(80, 'B') + "'\n";
  Bytes pieces(79, 'B');
  pieces.push_back(0x00);
  EXPECT_EQ(block_of(quote), pieces);
}

TEST(ReadSequence, ThreeBlocksInOrder) {
  Sequences s = read_file("27,'E'\n***\n27,'*b80W'\n***\n12\n***\nignored\n");
  EXPECT_EQ(s.start, (Bytes{0x1B, 'E'}));
  EXPECT_EQ(s.row, (Bytes{0x1B, '*', 'b', '8', '0', 'W'}));
  EXPECT_EQ(s.end, (Bytes{0x0C}));

  Sequences empty = read_file("***\n***\n***\n");
  EXPECT_TRUE(empty.start.empty() && empty.row.empty() && empty.end.empty());
}

TEST(ReadSequence, EndOfFileWithoutTerminator) {
  Sequences s = read_file("1,2\n3");
  EXPECT_EQ(s.start, (Bytes{1, 2, 3}));
  EXPECT_TRUE(s.row.empty());
  EXPECT_TRUE(s.end.empty());

  Sequences marker = read_file("1\n***\n2\n\x1A***\n3\n***\n");
  EXPECT_EQ(marker.row, (Bytes{2}));
  EXPECT_TRUE(marker.end.empty());
}

TEST(ReadSequence, KeepsAtMost99BytesAndStaysInStep) {
  std::string line99 =
      "'" + std::string(50, 'a') + "'\n'" + std::string(49, 'b') + "'\n";
  Sequences exact = read_file(line99 + "***\n1\n***\n***\n");
  ASSERT_EQ(exact.start.size(), 99u);
  EXPECT_EQ(exact.start.back(), 'b');

  std::string many;
  for (int i = 0; i < 30; ++i) many += "1,2,3,4,5,6,7,8,9,10\n";
  Sequences over = read_file(many + "***\n42\n***\n***\n");
  EXPECT_EQ(over.start.size(), 99u);
  EXPECT_EQ(over.row, (Bytes{42}));  // the next block still starts right
}

}  // namespace
