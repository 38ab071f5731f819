/*
 * Runs choose_printer against a real rasprint.printer in a scratch directory and compares the
 * choice with what the file's text calls for. The program itself is never created here, since its
 * path serves only to find the file beside it. The fixture's buffers hold the texts of a choice,
 * so a choice must be checked before the next call overwrites them.
 */
#include "rasprint/printer_choice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "rasprint/scratch_dir_test_util.h"

namespace {

constexpr char kBuildDevice[] = "/build/printer-sink";

class PrinterChoiceTest : public testing::Test {
 protected:
  rasprint::PrinterChoice choose() {
    return rasprint::choose_printer(program_.c_str(), kBuildDevice, buffers_);
  }

  // Members are initialized in the order of declaration, so the directory has to come before the
  // paths built from it.
  rasprint::ScratchDir scratch_;
  const std::string& dir_ = scratch_.path();
  std::string program_ = dir_ + "/rasprint";
  std::string file_ = dir_ + "/rasprint.printer";
  rasprint::PrinterFileBuffers buffers_;
};

TEST_F(PrinterChoiceTest, ThePrinterTheFileNames) {
  struct Case {
    std::optional<std::string> file;  // nothing: no rasprint.printer
    std::string name;                 // as messages name the printer
    bool cups, regular_file_allowed;
    std::string destination, options;
  } cases[] = {
      {std::nullopt, kBuildDevice, false, true, "", ""},
      {"# the printer\n  /dev/usb/lp0 \r\n", "/dev/usb/lp0", false, false, "",
       ""},
      // The build's own device, named: still the one that may be a file.
      {std::string(kBuildDevice) + "\n", kBuildDevice, false, true, "", ""},
      {"cups:office\n", "cups:office", true, false, "office", ""},
      {"cups:office  media=A4 sides=one-sided\n", "cups:office", true, false,
       "office", "media=A4 sides=one-sided"},
      {"cups:\n", "cups:", true, false, "", ""},
  };
  for (const Case& c : cases) {
    // Without this, the file of an earlier case would still be there for a case that wants none.
    // Removing a file that is not there is no error.
    std::filesystem::remove(file_);
    if (c.file) std::ofstream(file_) << *c.file;
    rasprint::PrinterChoice choice = choose();
    const std::string what = c.file.value_or("(no file)");
    EXPECT_FALSE(choice.reason) << what << ": " << choice.reason.text();
    // For the line with options the name ends at "cups:office" because choose_printer puts a NUL
    // over the blank at index 11.
    EXPECT_EQ(choice.name, c.name) << what;
    EXPECT_EQ(choice.cups, c.cups) << what;
    EXPECT_EQ(choice.regular_file_allowed, c.regular_file_allowed) << what;
    // For a device cups_line stays as constructed, and the null data() of its options would not
    // compare equal to "" in EXPECT_STREQ.
    if (c.cups) {
      EXPECT_EQ(choice.cups_line.destination, c.destination) << what;
      // The options end the line: a C string.
      EXPECT_STREQ(choice.cups_line.options.data(), c.options.c_str()) << what;
    }
  }
}

// A file that names no printer is named itself, with the reason.
TEST_F(PrinterChoiceTest, AFileThatNamesNoPrinter) {
  struct Case {
    std::string file, reason;
  } cases[] = {
      {"", "names no printer"},
      {"# only a comment\n\n", "names no printer"},
      {"lp0\n",
       "'lp0' is neither the absolute path of a device nor cups:QUEUE"},
      {"dev/lp0\n",
       "'dev/lp0' is neither the absolute path of a device nor cups:QUEUE"},
      {"/dev/" + std::string(5000, 'x') + "\n", "its printer line is too long"},
  };
  // The last line has 5005 characters, more than a buffer of PATH_MAX (4096 on Linux) takes.
  for (const Case& c : cases) {
    std::ofstream(file_) << c.file;
    rasprint::PrinterChoice choice = choose();
    EXPECT_EQ(choice.name, file_) << c.file.substr(0, 40);
    EXPECT_STREQ(choice.reason.text(), c.reason.c_str())
        << c.file.substr(0, 40);
  }
}

TEST_F(PrinterChoiceTest, AFileThatCannotBeReadOrNamed) {
  // A directory can be opened for reading, and only the read fails, so this takes the kUnreadable
  // branch and not that of a failed open.
  std::filesystem::create_directory(file_);
  rasprint::PrinterChoice choice = choose();
  EXPECT_EQ(choice.name, file_);
  EXPECT_STREQ(choice.reason.text(), "Is a directory");

  // The directory name alone overflows the path buffer, so the choice ends before any open. The
  // name is not compared, as the buffer holds only the part that fit.
  program_ = dir_ + "/" + std::string(PATH_MAX, 'x') + "/rasprint";
  choice = choose();
  EXPECT_STREQ(choice.reason.text(), "File name too long");
}

}  // namespace
