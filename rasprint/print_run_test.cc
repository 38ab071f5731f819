/*
 * Drives run_rasprint from argument list to exit status against a fake printer and keyboard, whose
 * behaviour a test sets through plain fields before the run. The fixture writes the profile and
 * the page into a scratch directory and reads back what went to the two output streams. Printer
 * bytes pass through the fake in two steps: queue hands out room, then end_row or finish_printer
 * moves the queued bytes to printed, which tests compare with a stream put together by hand.
 * Counters and printed bytes add up across runs, so comparing the bytes of several runs takes a
 * fresh fake for each.
 */
#include "rasprint/print_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rasprint/scratch_dir_test_util.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The page is the real one, read from files and pipes the tests make; the
// waits for a stream's bytes are the fake's.
class FakePlatform : public rasprint::Platform, public rasprint::StreamWait {
 public:
  // The program's path. The profile is looked for in its directory, so a fresh fake needs this set
  // again before a run.
  std::string path;
  bool printer_opens = true;
  // Rows count from 0 here and in signal_after_row: 3 lets four rows out before the key is seen.
  std::optional<std::size_t> key_after_row;
  std::optional<std::size_t> signal_after_row;
  bool signal_at_open = false;  // a signal interrupts the printer's open
  // The row, from 0, whose end_row fails. Left empty, it equals no row number, so no write fails.
  std::optional<std::size_t> write_fails_at_row;
  std::optional<std::size_t> read_fails_at;  // the page's read that fails
  const char* note = nullptr;          // what the printer says after the page
  bool key_while_waiting = false;      // a key ends the wait for the page
  bool key_at_open = false;            // a key ends the wait for the printer
  std::function<void()> on_page_wait;  // the writer's turn, say
  bool count_needed = false;           // the printer needs the row count first

  std::size_t page_waits = 0;
  std::vector<std::uint64_t> opens;  // the rows of each open_printer

  bool printer_opened = false;
  std::string opened_for;  // the document the printer was opened for
  std::uint64_t rows_announced = 0;
  bool printer_finished = false;
  bool key_read = false;
  std::size_t rows_ended = 0;
  Bytes printed;  // bytes handed over to the printer

  rasprint::Step read_profile(rasprint::Profile& profile) override {
    return rasprint::read_profile(path.c_str(), profile);
  }
  // Returning false ends the page's wait as a stop. The writer's turn comes first, so that its
  // bytes are in the pipe when the page goes on to read.
  bool wait_for(int) override {
    ++page_waits;
    if (on_page_wait) on_page_wait();
    return !key_while_waiting;
  }
  rasprint::Step open_page(const char* name) override {
    page_name_ = name;
    return page_->open(name, *this);
  }
  rasprint::Step read_page(std::span<std::uint8_t> room) override {
    // The call is counted even when no failure is set, as both sides of the comparison are
    // evaluated. Calls count from 0, so 1 fails the second read.
    if (read_fails_at == page_reads_++) {
      return rasprint::Step::failed(rasprint::Action::kRead, page_name_,
                                    rasprint::Reason::of_errno(EIO));
    }
    return page_->read(room, *this);
  }
  rasprint::Step hold_page() override { return page_->hold(*this); }
  void close_page() override { page_->close(); }
  rasprint::Step open_printer(const char* document,
                              std::uint64_t rows) override {
    opened_for = document;
    rows_announced = rows;
    opens.push_back(rows);
    // An ordinary failure, not a stop: run_rasprint turns it into one because stop_signal answers
    // 2 at the same time.
    if (signal_at_open) return failed_open("Interrupted system call");
    if (key_at_open) return rasprint::Step::stopped();
    if (!printer_opens) return failed_open("Permission denied");
    // With the count needed but unknown, the call succeeds and opens nothing; queue would then
    // fail its check until a second call brings the count.
    printer_opened = !(count_needed && rows == kRowsUnknown);
    return {};
  }
  // Meaningful only right after a successful open_printer, where a printer still closed can only
  // mean that the count was missing.
  bool needs_row_count() override { return !printer_opened; }
  std::span<std::uint8_t> queue(std::size_t bytes) override {
    EXPECT_TRUE(printer_opened);
    EXPECT_FALSE(printer_finished);
    // Filled with a value no test prints, so that a byte left unwritten
    // shows.
    queued_.insert(queued_.end(), bytes, 0xA5);
    // Summed since the last end_row, so the first row also carries the start sequence: 2 + 4 + 80
    // = 86 bytes with the profile used here.
    queued_since_row_ += bytes;
    EXPECT_LE(queued_since_row_, kMaxQueuedPerRow);
    // Points into the vector's tail. The next call may move the storage, so the caller must fill
    // the room before it asks for more.
    return {queued_.data() + queued_.size() - bytes, bytes};
  }
  rasprint::Step end_row() override {
    // A refused row is neither counted nor moved to printed, which therefore holds only the rows
    // the printer took.
    if (write_fails_at_row == rows_ended) {
      return rasprint::Step::failed(rasprint::Action::kWriteTo, kPrinter,
                                    rasprint::Reason::of_errno(ENOSPC));
    }
    ++rows_ended;
    queued_since_row_ = 0;
    printed.insert(printed.end(), queued_.begin(), queued_.end());
    queued_.clear();
    return {};
  }
  rasprint::Step finish_printer() override {
    EXPECT_FALSE(printer_finished);
    printer_finished = true;
    // The end sequence has no end_row after it, and on an empty page neither has the start
    // sequence; both reach printed here.
    printed.insert(printed.end(), queued_.begin(), queued_.end());
    queued_.clear();
    return {};
  }
  const char* printer_note() override {
    EXPECT_TRUE(printer_finished);
    return note;
  }
  bool key_waiting() override {
    // Polled after each row, the count matches once the chosen row has ended; read_key then makes
    // the key disappear.
    return !key_read && key_after_row && rows_ended == *key_after_row + 1;
  }
  void read_key() override { key_read = true; }
  int stop_signal() override {
    if (signal_at_open) return 2;
    // The answer must hold while rows_ended stands still: the run asks once to decide on stopping
    // and again to form the status, 128 + 2 = 130.
    return signal_after_row && rows_ended == *signal_after_row + 1 ? 2 : 0;
  }

 private:
  static constexpr char kPrinter[] = "/dev/fake-lp";
  static rasprint::Step failed_open(const char* reason) {
    return rasprint::Step::failed(rasprint::Action::kOpen, kPrinter,
                                  rasprint::Reason(reason));
  }

  // Held by pointer, so that assigning a fresh FakePlatform replaces the page as well, whether or
  // not Page itself can be assigned.
  std::unique_ptr<rasprint::Page> page_ = std::make_unique<rasprint::Page>();
  // Borrowed from the arguments of the current run, which outlive it; the next open_page replaces
  // it.
  const char* page_name_ = "";
  std::size_t page_reads_ = 0;
  Bytes queued_;
  std::size_t queued_since_row_ = 0;
};

const Bytes kStart = {0x1B, 'E'};
const Bytes kRowSeq = {0x1B, '*', 'b', 'W'};
const Bytes kEnd = {0x0C};
// Gives the three sequences above: decimal 27 is 0x1B, quoted characters stand for themselves, 12
// is 0x0C, and a line of *** closes each sequence.
constexpr char kConfig[] = "27,'E'\n***\n27,'*bW'\n***\n12\n***\n";

class PrintRunTest : public testing::Test {
 protected:
  void SetUp() override {
    platform_.path = dir_ + "/rasprint";
    write_file("rasprint.cfg", kConfig);
  }

  void write_file(const std::string& name, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before a run opens it.
    std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
  }
  // There is one page file per test: a second call overwrites the first page.
  std::string page(const Bytes& bytes) {
    write_file("page", std::string(bytes.begin(), bytes.end()));
    return dir_ + "/page";
  }
  int run(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    // The pointers borrow from |args|, which must not change until the run returns.
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    std::FILE* err = std::tmpfile();
    std::FILE* out = std::tmpfile();
    int status = rasprint::run_rasprint(argv, platform_, out, err);
    messages_ = read_all(err);
    output_ = read_all(out);
    return status;
  }

  static std::string read_all(std::FILE* file) {
    std::string text;
    // Besides going back to the start, this is what allows reading from a stream that was just
    // written.
    std::rewind(file);
    // An int keeps the byte 0xFF apart from EOF.
    for (int c; (c = std::fgetc(file)) != EOF;) {
      text.push_back(static_cast<char>(c));
    }
    std::fclose(file);
    return text;
  }

  // The stream a fresh printer receives from a run on |name| with |options|,
  // which must print the page.
  Bytes print_with(const std::string& name,
                   const std::vector<std::string>& options) {
    std::vector<std::string> args = {name};
    args.insert(args.end(), options.begin(), options.end());
    // Drops the bytes and counts of earlier runs, and with them any behaviour the test had set.
    platform_ = FakePlatform{};
    platform_.path = dir_ + "/rasprint";
    EXPECT_EQ(run(args), 0) << messages_;
    return platform_.printed;
  }

  // The printer stream for rows already transformed by hand.
  static Bytes stream(const std::vector<Bytes>& rows) {
    Bytes out = kStart;
    for (const Bytes& row : rows) {
      out.insert(out.end(), kRowSeq.begin(), kRowSeq.end());
      out.insert(out.end(), row.begin(), row.end());
    }
    out.insert(out.end(), kEnd.begin(), kEnd.end());
    return out;
  }

  rasprint::ScratchDir scratch_;
  // Refers into scratch_, which must stay declared before it, since members are initialised in
  // order of declaration.
  const std::string& dir_ = scratch_.path();
  FakePlatform platform_;
  std::string messages_;
  std::string output_;  // what went to standard output
};

Bytes with_first(std::uint8_t first, std::uint8_t rest) {
  Bytes row(80, rest);
  row[0] = first;
  return row;
}
Bytes with_last(std::uint8_t last, std::uint8_t rest) {
  Bytes row(80, rest);
  row[79] = last;
  return row;
}

TEST_F(PrintRunTest, EmptyPageSendsOnlyStartAndEnd) {
  EXPECT_EQ(run({page({})}), 0);
  EXPECT_EQ(platform_.opened_for, dir_ + "/page");
  EXPECT_TRUE(platform_.printer_finished);
  EXPECT_EQ(platform_.printed, stream({}));
  EXPECT_EQ(messages_, "");
}

TEST_F(PrintRunTest, RowsAreTransformedAndTheShortLastRowFilled) {
  // Row 0: 0x80 then 0x00s; row 1 of an 81-byte file: its one byte 0xC0.
  Bytes image = with_first(0x80, 0x00);
  image.push_back(0xC0);
  const std::string name = page(image);
  // The short row is filled with the mask before the transform, so its missing bytes come out as
  // 0x00 even with -I: 0xC0 becomes 0x3F, and the fill 0xFF becomes 0x00. Mirroring reverses bits
  // as well as bytes: 0x80 in byte 0 ends as 0x01 in byte 79.
  struct Case {
    std::vector<std::string> options;
    Bytes row0, row1;
  } cases[] = {
      {{}, with_first(0x80, 0x00), with_first(0xC0, 0x00)},
      {{"-I"}, with_first(0x7F, 0xFF), with_first(0x3F, 0x00)},
      {{"-R"}, with_last(0x01, 0x00), with_last(0x03, 0x00)},
      {{"-I", "-R"}, with_last(0xFE, 0xFF), with_last(0xFC, 0x00)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(print_with(name, c.options), stream({c.row0, c.row1}))
        << testing::PrintToString(c.options);
  }
}

TEST_F(PrintRunTest, OptionsAreDecidedByTheirSecondCharacter) {
  const std::string name = page(with_first(0x80, 0x00));
  const Bytes plain = with_first(0x80, 0x00);
  const Bytes inverted = with_first(0x7F, 0xFF);
  const Bytes mirrored = with_last(0x01, 0x00);
  // Case does not matter, and letters after the second character are ignored. Arguments without a
  // leading dash, a lone dash and an empty one change nothing. Giving -I twice sets the same mask
  // again and does not undo it.
  struct Case {
    std::vector<std::string> options;
    Bytes row;
  } cases[] = {
      {{"-i"}, inverted},      {{"-r"}, mirrored}, {{"-Invert"}, inverted},
      {{"-X"}, plain},         {{"/I"}, plain},    {{"I"}, plain},
      {{"-"}, plain},          {{""}, plain},      {{"-I", "-i"}, inverted},
      {{"x", "-R"}, mirrored},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(print_with(name, c.options), stream({c.row}))
        << testing::PrintToString(c.options);
  }
}

TEST_F(PrintRunTest, KeyStopsAfterTheCurrentRowAndEndIsSent) {
  const std::string name = page(Bytes(10 * 80, 0x55));
  platform_.key_after_row = 3;
  EXPECT_EQ(run({name}), rasprint::kExitStoppedByKey);
  EXPECT_TRUE(platform_.key_read);
  // Rows 0 to 3 are out when the key is seen. The end sequence still follows, since a stop by key
  // leaves only the row loop.
  EXPECT_EQ(platform_.printed, stream(std::vector<Bytes>(4, Bytes(80, 0x55))));
}

TEST_F(PrintRunTest, SignalStopsLikeAKeyWithItsOwnStatus) {
  const std::string name = page(Bytes(10 * 80, 0x55));
  platform_.signal_after_row = 0;
  EXPECT_EQ(run({name}), 128 + 2);
  EXPECT_EQ(platform_.printed, stream({Bytes(80, 0x55)}));
}

TEST_F(PrintRunTest, SignalWhileThePrinterOpensStopsQuietly) {
  platform_.signal_at_open = true;
  EXPECT_EQ(run({page(Bytes(80))}), 128 + 2);
  // The fake's open fails with a reason, yet nothing is said: a pending signal makes the failure a
  // stop.
  EXPECT_EQ(messages_, "");
  EXPECT_TRUE(platform_.printed.empty());
}

TEST_F(PrintRunTest, PrintsPagesBeyondASixteenBitRowCount) {
  // Above 32767, the largest signed 16-bit number, and far more than the 819 rows of one block, so
  // rows also carry over between reads.
  const std::size_t rows = 40000;
  const std::string name = page(Bytes(rows * 80, 0x01));
  EXPECT_EQ(run({name}), 0);
  EXPECT_EQ(platform_.rows_announced, rows);
  EXPECT_EQ(platform_.rows_ended, rows);
  EXPECT_EQ(platform_.printed.size(),
            kStart.size() + rows * (kRowSeq.size() + 80) + kEnd.size());
}

TEST_F(PrintRunTest, ThePrinterIsToldTheRowsAndItsNoteIsShown) {
  Bytes image(80, 0x01);
  image.push_back(0x02);  // a short second row
  platform_.note = "office-7 is held: job-hold-until-specified";
  EXPECT_EQ(run({page(image)}), 0);
  // 81 bytes are announced as two rows, the part row counting as a whole one. The note leaves the
  // status at 0.
  EXPECT_EQ(platform_.rows_announced, 2u);
  EXPECT_EQ(messages_, "note : office-7 is held: job-hold-until-specified\n");
}

TEST_F(PrintRunTest, UsageWithoutArguments) {
  EXPECT_EQ(run({}), 1);
  // Searching backwards from position 0 can match only there, so this checks how the text begins.
  EXPECT_EQ(messages_.rfind("RASPRINT V " TOOLS_VERSION " - ", 0), 0u);
  EXPECT_NE(messages_.find("\n\nSyntax : RASPRINT <filename> (-I) (-R)\n"),
            std::string::npos);
  EXPECT_EQ(std::count(messages_.begin(), messages_.end(), '\n'), 3);
  EXPECT_FALSE(platform_.printer_opened);
}

TEST_F(PrintRunTest, MissingImageIsNamedAsTyped) {
  std::filesystem::remove(dir_ + "/rasprint.cfg");  // never looked at
  // The page is opened before the profile is read, so the missing page is what gets reported. The
  // second argument is ignored.
  EXPECT_EQ(run({"-I", page({})}), 1);  // an option first is the file name
  EXPECT_EQ(messages_, "error : cannot open '-I'\n");
  EXPECT_FALSE(platform_.printer_opened);
}

TEST_F(PrintRunTest, MissingConfigIsNamedByItsFullPathAndNothingIsSent) {
  std::filesystem::remove(dir_ + "/rasprint.cfg");
  EXPECT_EQ(run({page(Bytes(80))}), 1);
  EXPECT_EQ(messages_, "error : cannot open '" + dir_ + "/rasprint.cfg'\n");
  EXPECT_FALSE(platform_.printer_opened);

  platform_.path = "rasprint";  // no directory: the current one
  EXPECT_EQ(run({page(Bytes(80))}), 1);
  EXPECT_EQ(messages_, "error : cannot open 'rasprint.cfg'\n");
}

TEST_F(PrintRunTest, UnreadableConfigIsAFailureAndNothingIsSent) {
  // A directory opens but cannot be read, like a file on a failing disk.
  std::filesystem::remove(dir_ + "/rasprint.cfg");
  std::filesystem::create_directory(dir_ + "/rasprint.cfg");
  EXPECT_EQ(run({page(Bytes(80))}), 1);
  EXPECT_EQ(messages_, "error : cannot read '" + dir_ +
                           "/rasprint.cfg': Is a directory\n");
  EXPECT_FALSE(platform_.printer_opened);
}

TEST_F(PrintRunTest, PrinterThatCannotBeOpened) {
  platform_.printer_opens = false;
  EXPECT_EQ(run({page(Bytes(80))}), 1);
  EXPECT_EQ(messages_,
            "error : cannot open '/dev/fake-lp': Permission denied\n");
  EXPECT_TRUE(platform_.printed.empty());
}

TEST_F(PrintRunTest, RefusedWriteIsAFailure) {
  // Row 0 is accepted and row 1 refused. The run then returns at once, without an end sequence or
  // finish_printer.
  platform_.write_fails_at_row = 1;
  EXPECT_EQ(run({page(Bytes(3 * 80))}), 1);
  EXPECT_EQ(
      messages_,
      "error : cannot write to '/dev/fake-lp': No space left on device\n");
}

// The page through a pipe, written a few bytes at a time (parts of rows,
// rows across writes), gives the printer what the same page in a file
// gives it, the printer told no count or, where it needs one, the count.
TEST_F(PrintRunTest, PipedPageGivesTheStreamOfTheFile) {
  Bytes image;
  // The values repeat only after 256 bytes, and neighbouring rows differ, so a lost or shifted
  // part shows in the comparison.
  for (int i = 0; i < 5 * 80 + 33; ++i) image.push_back(std::uint8_t(i * 7));
  const std::string name = page(image);
  const std::vector<std::vector<std::string>> option_sets = {
      {}, {"-I"}, {"-R"}, {"-I", "-R"}};
  for (const auto& options : option_sets) {
    const Bytes from_file = print_with(name, options);
    for (bool count_needed : {false, true}) {
      int ends[2];
      ASSERT_EQ(pipe(ends), 0);
      std::size_t sent = 0;
      platform_ = FakePlatform{};
      platform_.path = dir_ + "/rasprint";
      platform_.count_needed = count_needed;
      // Writer and reader share one thread: each wait puts in the next part. The 433 bytes take
      // eleven writes of 37 and one of 26, and 37 does not divide the 80 bytes of a row. Locals
      // are captured by reference, so the function must not be called after this round.
      platform_.on_page_wait = [&] {
        if (sent == image.size() || ends[1] < 0) return;
        std::size_t part = std::min<std::size_t>(37, image.size() - sent);
        ASSERT_EQ(write(ends[1], image.data() + sent, part), ssize_t(part));
        sent += part;
        if (sent == image.size()) {
          // Closing the write end is what lets the page see its end; -1 marks it closed for later
          // waits.
          close(ends[1]);
          ends[1] = -1;
        }
      };
      std::vector<std::string> args = {"/dev/fd/" + std::to_string(ends[0])};
      args.insert(args.end(), options.begin(), options.end());
      EXPECT_EQ(run(args), 0) << messages_;
      close(ends[0]);
      const std::string what = testing::PrintToString(options) +
                               (count_needed ? " counted" : " streamed");
      EXPECT_EQ(platform_.printed, from_file) << what;
      // A printer that needs the count is opened twice: first with the count unknown, then, once
      // the page is held whole, with 6, as 433 bytes are five full rows and 33 bytes more.
      const std::vector<std::uint64_t> opens =
          count_needed
              ? std::vector<std::uint64_t>{rasprint::Platform::kRowsUnknown, 6}
              : std::vector<std::uint64_t>{rasprint::Platform::kRowsUnknown};
      EXPECT_EQ(platform_.opens, opens) << what;
    }
  }
}

TEST_F(PrintRunTest, KeyWhileThePageOrPrinterIsAwaitedStopsQuietly) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::string name = "/dev/fd/" + std::to_string(ends[0]);
  for (bool at_open : {false, true}) {
    platform_ = FakePlatform{};
    platform_.path = dir_ + "/rasprint";
    platform_.key_while_waiting = !at_open;
    platform_.key_at_open = at_open;
    EXPECT_EQ(run({name}), rasprint::kExitStoppedByKey) << at_open;
    EXPECT_TRUE(platform_.key_read);
    EXPECT_EQ(messages_, "");
    // Even the start sequence is absent, so the stop must come before the rows begin; a stop in
    // read_page would still send start and end.
    EXPECT_TRUE(platform_.printed.empty());
  }
  // The write end stays open until here, so the pipe never reaches its end during the runs.
  close(ends[0]);
  close(ends[1]);
}

TEST_F(PrintRunTest, DevicePageIsRefusedByItsKind) {
  for (const char* device : {"/dev/zero", "/dev/null"}) {
    EXPECT_EQ(run({device}), 1);
    EXPECT_EQ(messages_, std::string("error : cannot read '") + device +
                             "': a character device, not a page\n");
    EXPECT_FALSE(platform_.printer_opened);
  }
}

TEST_F(PrintRunTest, PageHeldForTheCountNeedsItsTemporaryDirectory) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // With no writer left, the pipe is an empty stream that ends at once, so no writer's turn is
  // needed.
  close(ends[1]);
  const char* saved = std::getenv("TMPDIR");
  // Copied, because setenv may invalidate the pointer that getenv returned.
  const std::string saved_value = saved == nullptr ? "" : saved;
  const std::string missing = dir_ + "/no-such-dir";
  setenv("TMPDIR", missing.c_str(), 1);
  platform_.count_needed = true;
  EXPECT_EQ(run({"/dev/fd/" + std::to_string(ends[0])}), 1);
  EXPECT_EQ(messages_, "error : cannot open '" + missing +
                           "': No such file or directory\n");
  EXPECT_TRUE(platform_.printed.empty());
  // The environment belongs to the whole process, so later tests depend on this. An unset variable
  // is restored as unset, not as empty. The checks above are EXPECTs, which let the test go on to
  // this point.
  if (saved == nullptr) {
    unsetenv("TMPDIR");
  } else {
    setenv("TMPDIR", saved_value.c_str(), 1);
  }
  close(ends[0]);
}

TEST_F(PrintRunTest, HelpAndVersionGoToStandardOutput) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string output_start, messages;
  } cases[] = {
      {{"--help"}, 0, "RASPRINT V " TOOLS_VERSION " - ", ""},
      {{"--version"}, 0, "rasprint " TOOLS_VERSION "\n", ""},
      // Anything more, and the first argument is the page's name.
      {{"--help", "-I"}, 1, "", "error : cannot open '--help'\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.args), c.status) << c.args[0];
    EXPECT_EQ(output_.rfind(c.output_start, 0), 0u) << output_;
    EXPECT_EQ(messages_, c.messages);
    EXPECT_FALSE(platform_.printer_opened);
  }
  run({"--help"});
  for (const char* line : {"Syntax : RASPRINT <filename> (-I) (-R)\n", "  -I ",
                           "  -R ", "  --help ", "  --version "}) {
    EXPECT_NE(output_.find(line), std::string::npos) << line;
  }
  run({"--version"});
  EXPECT_EQ(output_, "rasprint " TOOLS_VERSION "\n");
}

// A block of the page that cannot be read ends the print where it stands,
// the end sequence still sent, and then the failure is said.
TEST_F(PrintRunTest, FailedReadEndsThePrintAndIsSaid) {
  const std::size_t rows = 2000;  // more than one block of the page
  const std::string name = page(Bytes(rows * 80, 0x55));
  // The second read fails. The first brings at most one block, 819 of the 2000 rows, so some rows
  // are printed but not all; the exact number is left open.
  platform_.read_fails_at = 1;
  EXPECT_EQ(run({name}), 1);
  ASSERT_GT(platform_.rows_ended, 0u);
  EXPECT_LT(platform_.rows_ended, rows);
  EXPECT_TRUE(platform_.printer_finished);
  EXPECT_EQ(platform_.printed,
            stream(std::vector<Bytes>(platform_.rows_ended, Bytes(80, 0x55))));
  EXPECT_EQ(messages_,
            "error : cannot read '" + name + "': Input/output error\n");
}

TEST_F(PrintRunTest, UnreadableImageIsAFailure) {
  // A directory opens but cannot be read.
  std::filesystem::create_directory(dir_ + "/folder");
  EXPECT_EQ(run({dir_ + "/folder"}), 1);
  // Only the start of the message is checked, so either a failed open or a failed read will do.
  EXPECT_NE(messages_.find("error : cannot "), std::string::npos);
}

}  // namespace
