#include "rasprint/print_run.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace rasprint {

namespace {

constexpr char kUsage[] = "RASPRINT V " TOOLS_VERSION
                          " - prints a fax page on the printer port\n"
                          "\n"
                          "Syntax : RASPRINT <filename> (-I) (-R)\n";

constexpr char kHelp[] =
    "\n"
    "Prints the page <filename>, rows of 80 bytes, on the printer named in\n"
    "rasprint.printer, wrapped in the sequences of rasprint.cfg, both beside\n"
    "the program. The name - reads the page from standard input; a pipe, a\n"
    "FIFO or a terminal is read to its end. A key or Ctrl-C stops the print.\n"
    "\n"
    "  -I         print inverted\n"
    "  -R         print mirrored left to right\n"
    "  --help     show this help\n"
    "  --version  show the version\n"
    "\n"
    "See rasprint(1).\n";

// What read_arguments returns when the run goes on.
constexpr int kGoOn = -1;

// What the command line asks for.
struct Request {
  const char* page = nullptr;
  std::uint8_t invert_mask = 0x00;
  bool mirror = false;
};

// Help and version go to standard output, whose loss is a failure.
int print_text(std::FILE* out, std::FILE* err, const char* first,
               const char* second) {
  std::fputs(first, out);
  std::fputs(second, out);
  if (std::fflush(out) != 0 || std::ferror(out)) {
    report(err, {Action::kWriteOutput, "", Reason::of_errno(errno)});
    return kExitFailure;
  }
  return kExitPrinted;
}

// Reads |args| into |request|; returns kGoOn, or the status of the usage,
// the help or the version, written out. An option is told by its second
// character; anything else after the page's name is ignored.
int read_arguments(std::span<const char* const> args, std::FILE* out,
                   std::FILE* err, Request& request) {
  if (args.empty()) {
    std::fputs(kUsage, err);
    return kExitFailure;
  }
  request.page = args[0];
  if (args.size() == 1 && std::strcmp(args[0], "--help") == 0) {
    return print_text(out, err, kUsage, kHelp);
  }
  if (args.size() == 1 && std::strcmp(args[0], "--version") == 0) {
    return print_text(out, err, "rasprint " TOOLS_VERSION, "\n");
  }
  for (const char* arg : args.subspan(1)) {
    if (arg[0] != '-' || arg[1] == '\0') continue;
    switch (std::toupper(static_cast<unsigned char>(arg[1]))) {
      case 'I':
        request.invert_mask = 0xFF;
        break;
      case 'R':
        request.mirror = true;
        break;
      default:
        break;
    }
  }
  return kGoOn;
}

// The status of a stop that |platform| has seen: a signal's, or a key's,
// which is taken from the keyboard.
int stop_status(Platform& platform) {
  if (int signal = platform.stop_signal(); signal != 0) return 128 + signal;
  platform.read_key();
  return kExitStoppedByKey;
}

// The status of a step that did not get done: a stop's, or a failure's,
// said on |err|.
int status_of(const Step& step, Platform& platform, std::FILE* err) {
  if (step.kind == Step::Kind::kStopped) return stop_status(platform);
  report(err, step.failure);
  return kExitFailure;
}

void send(Platform& platform, std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) {
    std::memcpy(platform.queue(bytes.size()).data(), bytes.data(),
                bytes.size());
  }
}

// The page is read in blocks of whole rows that stay in the processor's
// cache, and each row is transformed from there into the printer's queue.
constexpr std::size_t kBlockRows = 819;  // just under 64 KB

// How the rows went: the status so far, and the failure of the read or the
// write that ended them early.
struct RowsSent {
  int status = kExitPrinted;
  Step failed;
  bool printer_failed = false;
};

// Sends |rows| rows of the page (kRowsUnknown: to its end), each after
// the row sequence, until a key or a signal stops them.
RowsSent send_rows(Platform& platform, const Request& request,
                   const ControlSequence& row_seq, std::uint64_t rows) {
  const RowTransform transform = request.mirror ? fastest_mirror() : copy_row;
  // A part of a row waits at the start of the block for the rest.
  std::array<std::uint8_t, kBlockRows * kRowBytes> block;
  std::size_t held = 0;
  std::uint64_t sent = 0;
  for (;;) {
    Step read = platform.read_page({block.data() + held, block.size() - held});
    if (read.kind == Step::Kind::kStopped)
      return {stop_status(platform), {}, false};
    // A row that could not be read would print as blank paper and the page
    // would seem complete; stop, but still leave raster mode.
    if (!read.done()) return {kExitFailure, read};
    const bool at_end = read.count == 0;
    held += read.count;
    std::size_t offset = 0;
    // Whole rows; at the end a short last row, and, for a file that shrank
    // below its count, rows of fill up to it.
    while (sent < rows &&
           (held - offset >= kRowBytes ||
            (at_end && (offset < held || rows != kRowsUnknown)))) {
      const std::uint8_t* row = block.data() + offset;
      const std::size_t bytes = std::min(held - offset, kRowBytes);
      std::array<std::uint8_t, kRowBytes> short_row;
      if (bytes < kRowBytes) {
        // Filling with the mask makes the missing end of a short row reach
        // the printer as zero bytes, inverted or not.
        short_row.fill(request.invert_mask);
        std::memcpy(short_row.data(), row, bytes);
        row = short_row.data();
      }
      send(platform, row_seq.view());
      transform(row, platform.queue(kRowBytes).data(), request.invert_mask);
      offset += bytes;
      ++sent;
      if (Step written = platform.end_row(); !written.done()) {
        return {kExitFailure, written, true};
      }
      if (platform.stop_signal() != 0 || platform.key_waiting()) {
        return {stop_status(platform), {}, false};
      }
    }
    if (at_end || sent == rows) return {};
    std::memmove(block.data(), block.data() + offset, held - offset);
    held -= offset;
  }
}

}  // namespace

int run_rasprint(std::span<const char* const> args, Platform& platform,
                 std::FILE* out, std::FILE* err) {
  Request request;
  if (int status = read_arguments(args, out, err, request); status != kGoOn) {
    return status;
  }

  Step page = platform.open_page(request.page);
  if (!page.done()) return status_of(page, platform, err);
  std::uint64_t rows = page.count;
  Profile profile;
  if (Step read = platform.read_profile(profile); !read.done()) {
    return status_of(read, platform, err);
  }

  Step opened = platform.open_printer(request.page, rows);
  if (opened.done() && rows == kRowsUnknown && platform.needs_row_count()) {
    Step held = platform.hold_page();
    if (!held.done()) return status_of(held, platform, err);
    rows = held.count;
    opened = platform.open_printer(request.page, rows);
  }
  // Ctrl-C while a printer port or FIFO keeps the open waiting: a stop,
  // before anything was sent.
  if (!opened.done() && platform.stop_signal() != 0) opened = Step::stopped();
  if (!opened.done()) return status_of(opened, platform, err);

  send(platform, profile.start.view());
  RowsSent rows_sent = send_rows(platform, request, profile.row, rows);
  if (rows_sent.printer_failed) {
    return status_of(rows_sent.failed, platform, err);
  }
  platform.close_page();

  send(platform, profile.end.view());
  if (Step finished = platform.finish_printer(); !finished.done()) {
    return status_of(finished, platform, err);
  }
  if (const char* note = platform.printer_note(); note != nullptr) {
    report_note(err, note);
  }
  if (!rows_sent.failed.done()) report(err, rows_sent.failed.failure);
  return rows_sent.status;
}

}  // namespace rasprint
