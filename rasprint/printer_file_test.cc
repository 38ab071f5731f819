/*
 * Feeds text from memory to read_printer_line, with buffers small enough to split lines where that
 * matters, and checks the kind and the trimmed text it returns. A directory stands in for a file
 * that fails to read, and split_cups_line is tested on its own with lines already trimmed.
 */
#include "rasprint/printer_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

using Kind = rasprint::PrinterLine::Kind;

// Owns its text, because the view in a PrinterLine points into a buffer that is gone once read()
// returns.
struct Read {
  Kind kind;
  std::string text;
};

Read read(const std::string& file, std::size_t capacity = 256) {
  dos::LineReader reader(file);
  std::string buffer(capacity, '\0');
  rasprint::PrinterLine line =
      rasprint::read_printer_line(reader, {buffer.data(), buffer.size()});
  // Kinds without a printer return an empty view with no data behind it, so there is no NUL to
  // look for.
  if (!line.text.empty()) {
    EXPECT_EQ(line.text.data()[line.text.size()], '\0') << "a C string";
  }
  return {line.kind, std::string(line.text)};
}

// The reader's trimming takes off spaces and tabs only, so the case with \r\n also relies on the
// line reader to drop the CR.
TEST(PrinterFile, TheFirstLineThatIsNeitherEmptyNorAComment) {
  struct Case {
    std::string file;
    Kind kind;
    std::string text;
  } cases[] = {
      {"/dev/lp0\n", Kind::kDevice, "/dev/lp0"},
      {"/dev/usb/lp0", Kind::kDevice, "/dev/usb/lp0"},  // no line break
      {"# a comment\n\n  \t\n  /dev/lp1 \t\r\n/dev/lp2\n", Kind::kDevice,
       "/dev/lp1"},
      {"  # indented comment\n/dev/lp0\n", Kind::kDevice, "/dev/lp0"},
      {"cups:office\n", Kind::kCups, "cups:office"},
      {"\tcups: \n", Kind::kCups, "cups:"},
      {"cups:office/duplex\n", Kind::kCups, "cups:office/duplex"},
      {"", Kind::kNone, ""},
      {"\n\n", Kind::kNone, ""},
      {"# only\n# comments\n   ", Kind::kNone, ""},
      {"\x1A/dev/lp0\n", Kind::kNone, ""},  // 0x1A ends the file
      {"lp0\n", Kind::kNotAPrinter, "lp0"},
      {"dev/lp0\n", Kind::kNotAPrinter, "dev/lp0"},
      {"CUPS:office\n", Kind::kNotAPrinter, "CUPS:office"},
      {"\x7f"
       "ELF\x02\x01\n",
       Kind::kNotAPrinter,
       "\x7f"
       "ELF\x02\x01"},
  };
  for (const Case& c : cases) {
    Read r = read(c.file);
    EXPECT_EQ(r.kind, c.kind) << testing::PrintToString(c.file);
    EXPECT_EQ(r.text, c.text) << testing::PrintToString(c.file);
  }
}

TEST(PrinterFile, LinesLongerThanTheBuffer) {
  // A long comment is skipped whole, however many pieces it takes.
  EXPECT_EQ(read("#" + std::string(100, 'x') + "\n/dev/lp0\n", 16).text,
            "/dev/lp0");
  // A printer line that does not fit is refused, not cut short.
  EXPECT_EQ(read("/dev/" + std::string(100, 'x') + "\n", 16).kind,
            Kind::kTooLong);
  // A buffer of 16 takes 15 characters and a NUL. This line has 16, so the read after the first
  // piece gives "x" and not a line break.
  EXPECT_EQ(read("/dev/" + std::string(11, 'x') + "\n", 16).kind,
            Kind::kTooLong);
  // One that fills it exactly is whole, with its line break or without.
  EXPECT_EQ(read("/dev/" + std::string(10, 'x') + "\r\n#", 16).text,
            "/dev/xxxxxxxxxx");
  // Here the 15 characters fill the buffer and the next read gives nothing, which counts as the
  // end of the line.
  EXPECT_EQ(read("/dev/" + std::string(10, 'x'), 16).text, "/dev/xxxxxxxxxx");
}

TEST(PrinterFile, AFileThatCannotBeRead) {
  int directory = open("/", O_RDONLY);
  ASSERT_GE(directory, 0);
  dos::LineReader reader(directory);
  char buffer[64];
  // A failed read ends the loop just as the end of the file does; only reader.failed() keeps this
  // from being kNone.
  EXPECT_EQ(rasprint::read_printer_line(reader, buffer).kind,
            Kind::kUnreadable);
  close(directory);
}

TEST(PrinterFile, CupsLineIsADestinationAndItsJobOptions) {
  struct Case {
    std::string line, destination, options;
  } cases[] = {
      {"cups:office", "office", ""},
      {"cups:", "", ""},
      {"cups: office", "office", ""},
      {"cups:\t office media=A4  sides=one-sided", "office",
       "media=A4  sides=one-sided"},
      {"cups:office/duplex raw", "office/duplex", "raw"},
      {"cups:office job-name='a b'", "office", "job-name='a b'"},
  };
  // Both parts are views into c.line. Blanks inside the options stay, as the two before "sides"
  // show, and empty options still point at the line's end, which the pointer comparison needs.
  for (const Case& c : cases) {
    rasprint::CupsLine split = rasprint::split_cups_line(c.line);
    EXPECT_EQ(split.destination, c.destination) << c.line;
    EXPECT_EQ(split.options, c.options) << c.line;
    // The options end with the line.
    EXPECT_EQ(split.options.data() + split.options.size(),
              c.line.data() + c.line.size())
        << c.line;
  }
}

}  // namespace
