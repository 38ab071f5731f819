/*
 * Tests the routing header as a plain string and the message rewrite on real files, each rewrite
 * in a temporary directory of its own. The rewrite tests put an old text in place, call
 * rewrite_message on the host file system and then look at the result, the problem text and the
 * files left behind. They cover the bytes of the new text, the failures of either file, and the
 * size limit that room_need relies on when it counts the room for a run.
 */
#include "mbxconv/rewrite.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "mbxconv/test_util.h"

namespace mbx {
namespace {

// The header tests and the normalising test spell these three texts out in their expected strings,
// so a change here has to be made there too.
StationSettings station() {
  return StationSettings{"N0CALL", ".DB0XYZ.DEU.EU", "via DB0XYZ"};
}

// The cases pin the edges of the format: the year 2000 prints as 00, the number is not padded and
// goes up to 65535, an empty forward text leaves two spaces before RBX, and an empty home part
// leaves nothing between the call and the space.
TEST(RoutingHeader, FollowsTheFixedFormat) {
  struct Case {
    LocalTime time;
    std::uint16_t msg_num;
    StationSettings settings;
    std::string header;
  } cases[] = {
      {{1992, 2, 24, 9, 5},
       45,
       station(),
       "R:920224/0905 45@N0CALL.DB0XYZ.DEU.EU via DB0XYZ RBX V1.42"},
      {{2003, 1, 5, 7, 4},
       7,
       station(),
       "R:030105/0704 7@N0CALL.DB0XYZ.DEU.EU via DB0XYZ RBX V1.42"},
      {{2000, 12, 31, 23, 59},
       65535,
       station(),
       "R:001231/2359 65535@N0CALL.DB0XYZ.DEU.EU via DB0XYZ RBX V1.42"},
      {{2026, 6, 1, 0, 0},
       0,
       {"N0CALL", ".DB0XYZ", ""},
       "R:260601/0000 0@N0CALL.DB0XYZ  RBX V1.42"},
      {{2026, 6, 1, 0, 0},
       1,
       {"N0CALL", "", "FWD"},
       "R:260601/0000 1@N0CALL FWD RBX V1.42"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(routing_header(c.time, c.msg_num, c.settings), c.header);
  }
}

TEST(RewriteMessage, NormalisesLinesBehindTheHeader) {
  // This literal ties the test to test::kNow being 24 February 1992, 09:05, and to message number
  // 45.
  const std::string header =
      "R:920224/0905 45@N0CALL.DB0XYZ.DEU.EU via DB0XYZ RBX V1.42\r\n";
  // A read takes at most 255 characters, so 300 come out as lines of 255 and 45, each with its own
  // CR LF.
  const std::string long_line(300, 'L');
  struct Case {
    const char* what;
    std::string old_text;
    std::string new_text;  // after the header
  } cases[] = {
      {"empty file", "", "\x1A"},
      {"only 0x1A", "\x1A", "\x1A"},
      {"CR LF and 0x1A", "one\r\ntwo\r\n\x1A", "one\r\ntwo\r\n\x1A"},
      {"bare line feeds", "one\ntwo\n", "one\r\ntwo\r\n\x1A"},
      {"bare CR is dropped", "o\rne\r\r\n", "one\r\n\x1A"},
      {"last line without a break", "one\r\ntwo", "one\r\ntwo\r\n\x1A"},
      {"nothing after 0x1A is copied",
       "one\r\n\x1A"
       "junk\r\n\x1A",
       "one\r\n\x1A"},
      {"a line of 300 characters becomes two", long_line + "\r\n",
       long_line.substr(0, 255) + "\r\n" + long_line.substr(255) + "\r\n\x1A"},
      {"empty lines are kept", "\r\n\r\nx\r\n", "\r\n\r\nx\r\n\x1A"},
      {"an old header gets a second one in front",
       "R:920101/0000 45@N0CALL RBX V1.42\r\nbody\r\n\x1A",
       "R:920101/0000 45@N0CALL RBX V1.42\r\nbody\r\n\x1A"},
  };
  // The last case shows that a rewrite does not recognise a header already there: rewriting a text
  // twice gives it two, so a caller must know which messages are done.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    test::write_file(dir / "msg00045.txt", c.old_text);
    Problem error;
    // An assertion rather than an expectation, because the comparisons below mean nothing without
    // a written file; the problem's text is printed to explain the failure.
    ASSERT_EQ(
        rewrite_message(host_file_system(), test::kNow, 45, station(),
                        dir / "msg00045.txt", dir / "msg00045.t$$", error),
        RewriteResult::kWritten)
        << message_line(error);
    EXPECT_EQ(test::read_file(dir / "msg00045.t$$"), header + c.new_text);
    // Replacing the old text is the caller's step.
    EXPECT_EQ(test::read_file(dir / "msg00045.txt"), c.old_text);
  }
}

// The old text is opened before the temporary one is created, which is why a missing source leaves
// no temporary file to clear away.
TEST(RewriteMessage, MissingTextCreatesNothing) {
  test::TempDir dir;
  Problem error;
  EXPECT_EQ(rewrite_message(host_file_system(), test::kNow, 3, station(),
                            dir / "msg00003.txt", dir / "msg00003.t$$", error),
            RewriteResult::kSourceUnreadable);
  EXPECT_EQ(message_line(error), "error : cannot open '" +
                                     (dir / "msg00003.txt") +
                                     "': No such file or directory");
  EXPECT_FALSE(test::file_exists(dir / "msg00003.t$$"));
}

// What is not a regular file is refused by its kind before anything is
// written, without waiting on a FIFO that no one writes to.
TEST(RewriteMessage, ATextThatIsNotARegularFileIsRefusedUnopened) {
  struct Case {
    const char* kind;
    // Lambdas without captures convert to this plain function pointer. A failed ASSERT_EQ inside
    // one leaves only that lambda, and the test goes on to the checks below.
    void (*make)(const std::string& path);
  } cases[] = {
      {"is a directory", [](const std::string& path) { test::make_dir(path); }},
      {"is a FIFO",
       [](const std::string& path) {
         ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    test::TempDir dir;
    c.make(dir / "msg00003.txt");
    Problem error;
    EXPECT_EQ(
        rewrite_message(host_file_system(), test::kNow, 3, station(),
                        dir / "msg00003.txt", dir / "msg00003.t$$", error),
        RewriteResult::kSourceUnreadable);
    // The kind serves both as the trace label and as the reason expected at the end of the
    // message.
    EXPECT_EQ(message_line(error), "error : cannot open '" +
                                       (dir / "msg00003.txt") + "': " + c.kind);
    EXPECT_FALSE(test::file_exists(dir / "msg00003.t$$"));
  }
}

TEST(RewriteMessage, UncreatableTemporaryIsReported) {
  test::TempDir dir;
  test::write_file(dir / "msg00003.txt", "text\r\n");
  Problem error;
  // The directory "no" does not exist, so the old text opens but the new one cannot be created.
  // The result must then blame the temporary file, and the old text must be unchanged.
  EXPECT_EQ(
      rewrite_message(host_file_system(), test::kNow, 3, station(),
                      dir / "msg00003.txt", dir / "no/msg00003.t$$", error),
      RewriteResult::kTempUnwritable);
  EXPECT_NE(message_line(error).find("cannot create"), std::string::npos)
      << message_line(error);
  EXPECT_EQ(test::read_file(dir / "msg00003.txt"), "text\r\n");
}

TEST(RewriteMessage, NewTextStaysWithinItsBound) {
  // A long header uses up most of the allowance the bound makes for its line; the number 65535
  // adds the most digits a message number can have.
  const StationSettings longest{std::string(kSysopCapacity, 'S'),
                                "." + std::string(30, 'H'),
                                std::string(kFwdTextCapacity, 'F')};
  const std::string pieces = std::string(255, 'x') + "\n";
  // Line feeds come closest to the bound, since each one doubles: 1000 become 2000 bytes, within
  // 257 + 2000 + 3. The 2000 characters without a break are cut into eight lines, which adds 16
  // bytes. In pieces, the 255 characters fill a read and their line feed is read as an empty line,
  // so 256 bytes become 259.
  const std::string texts[] = {
      "",
      std::string(1000, '\n'),
      std::string(1000, '\r'),
      std::string(2000, 'x'),
      pieces + pieces + pieces,
      "no line break at the end",
  };
  for (const std::string& text : texts) {
    test::TempDir dir;
    test::write_file(dir / "msg00045.txt", text);
    Problem error;
    ASSERT_EQ(
        rewrite_message(host_file_system(), test::kNow, 65535, longest,
                        dir / "msg00045.txt", dir / "msg00045.t$$", error),
        RewriteResult::kWritten);
    std::uint64_t written = test::read_file(dir / "msg00045.t$$").size();
    // Only an upper limit is checked. A rewrite that outgrew it would make the room counted for a
    // run too small.
    EXPECT_LE(written, rewritten_size_bound(text.size())) << text.size();
  }
}

}  // namespace
}  // namespace mbx
