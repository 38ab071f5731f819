#include "rasprint/print_run.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "common/dos_line_reader.h"
#include "rasprint/control_sequence.h"
#include "rasprint/program_files.h"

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

constexpr char kConfigName[] = "rasprint.cfg";
constexpr char kStdinName[] = "-";

// What a step of the run returns when the run goes on.
constexpr int kNoFailure = -1;

// The page is read in blocks of whole rows that stay in the processor's
// cache, straight into this memory, and each row is transformed from there
// into the printer's queue.
constexpr std::size_t kBlockRows = 819;  // just under 64 KB
using Block = std::array<std::uint8_t, kBlockRows * kRowBytes>;

// Reads up to |bytes| bytes into |data|, fewer only at end of file. Returns
// the count, or -1 with errno set.
ssize_t read_fully(int fd, std::uint8_t* data, std::size_t bytes) {
  std::size_t done = 0;
  while (done < bytes) {
    ssize_t n = read(fd, data + done, bytes - done);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;  // a stop signal is seen after the row
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// Help and version go to standard output, whose loss is a failure.
int print_text(std::FILE* out, std::FILE* err, const char* first,
               const char* second) {
  std::fputs(first, out);
  std::fputs(second, out);
  if (std::fflush(out) != 0 || std::ferror(out)) {
    std::fprintf(err, "error : cannot write standard output: %s\n",
                 std::strerror(errno));
    return kExitFailure;
  }
  return kExitPrinted;
}

// The status of a stop that |platform| has seen: a signal's, or a key's,
// which is taken from the keyboard.
int stop_status(Platform& platform) {
  if (int signal = platform.stop_signal(); signal != 0) return 128 + signal;
  platform.read_key();
  return kExitStoppedByKey;
}

// How the page is read: from a regular file of known length, or as a
// stream (pipe, FIFO, terminal, socket) to its end.
enum class PageKind { kFile, kStream, kCharacterDevice, kBlockDevice };

PageKind kind_of_page(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return PageKind::kFile;  // read says why
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))
    return PageKind::kStream;
  if (S_ISCHR(info.st_mode)) {
    return isatty(fd) ? PageKind::kStream : PageKind::kCharacterDevice;
  }
  if (S_ISBLK(info.st_mode)) return PageKind::kBlockDevice;
  return PageKind::kFile;
}

// Reads once from the stream |fd| into |room| once it has something.
// Returns the count (0 at the end), -1 with errno set, or -2 when a key or
// a signal stopped the wait.
ssize_t read_stream(Platform& platform, int fd, std::span<std::uint8_t> room) {
  for (;;) {
    if (platform.stop_signal() != 0 ||
        platform.wait_for_page(fd) == Platform::PageWait::kStopped) {
      return -2;
    }
    ssize_t n = read(fd, room.data(), room.size());
    if (n >= 0) return n;
    if (errno != EINTR && errno != EAGAIN) return -1;
  }
}

// Writes all of |bytes| to |fd|. Returns 0, or -1 with errno set.
int write_fully(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno != EINTR) return -1;
    if (n > 0) bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return 0;
}

void send(Platform& platform, std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) {
    std::memcpy(platform.queue(bytes.size()).data(), bytes.data(),
                bytes.size());
  }
}

// Closes a file when the run ends, however it ends.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { close_now(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  void close_now() { reset(-1); }
  void reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Opens the page |name| (- for standard input) into |image|. A regular
// file's row count goes into |rows|; a stream's is kRowsUnknown, and it
// is open once it has a writer. Returns kNoFailure, or the exit status,
// said on |err|.
int open_page(const char* name, Platform& platform, FileDescriptor& image,
              std::uint64_t& rows, std::FILE* err) {
  // Opened without waiting, so that a FIFO without a writer yet waits
  // below, where a key or a signal can stop the wait.
  const bool from_stdin = std::strcmp(name, kStdinName) == 0;
  image.reset(from_stdin
                  ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                  : open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (image.get() < 0) {
    std::fprintf(err, "error : cannot open '%s'\n", name);
    return kExitFailure;
  }
  const PageKind kind = kind_of_page(image.get());
  if (kind == PageKind::kCharacterDevice || kind == PageKind::kBlockDevice) {
    std::fprintf(err, "error : cannot read '%s': a %s device, not a page\n",
                 name,
                 kind == PageKind::kCharacterDevice ? "character" : "block");
    return kExitFailure;
  }
  rows = Platform::kRowsUnknown;
  if (kind == PageKind::kStream) {
    if (platform.wait_for_page(image.get()) == Platform::PageWait::kStopped) {
      return stop_status(platform);
    }
    // From here on reads wait for the writer's bytes.
    if (!from_stdin) {
      fcntl(image.get(), F_SETFL, fcntl(image.get(), F_GETFL) & ~O_NONBLOCK);
    }
  } else {
    // The row count comes from the length; a short last row is completed.
    // Standard input is read from where it stands, as a filter reads it.
    off_t start = lseek(image.get(), 0, SEEK_CUR);
    off_t end = start < 0 ? -1 : lseek(image.get(), 0, SEEK_END);
    if (end < 0 || lseek(image.get(), start, SEEK_SET) != start) {
      std::fprintf(err, "error : cannot read '%s': %s\n", name,
                   std::strerror(errno));
      return kExitFailure;
    }
    rows =
        (static_cast<std::uint64_t>(end - start) + kRowBytes - 1) / kRowBytes;
  }
  return kNoFailure;
}

// Copies the stream |page| (named |name|) to its end into an unnamed file
// in $TMPDIR, left in |held| at its start, and its length into |length|.
// Returns kNoFailure, or the exit status, said on |err|.
int hold_page(const char* name, int page, Platform& platform, Block& block,
              FileDescriptor& held, std::uint64_t& length, std::FILE* err) {
  // The file has no name: it goes when it is closed, however the run ends.
  const char* tmp_dir = std::getenv("TMPDIR");
  if (tmp_dir == nullptr || *tmp_dir == '\0') tmp_dir = "/tmp";
  held.reset(open(tmp_dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (held.get() < 0) {
    std::fprintf(err, "error : cannot open '%s': %s\n", tmp_dir,
                 std::strerror(errno));
    return kExitFailure;
  }
  length = 0;
  for (;;) {
    ssize_t n = read_stream(platform, page, block);
    if (n == -2) return stop_status(platform);
    if (n < 0) {
      std::fprintf(err, "error : cannot read '%s': %s\n", name,
                   std::strerror(errno));
      return kExitFailure;
    }
    if (n == 0) break;
    length += static_cast<std::uint64_t>(n);
    if (write_fully(held.get(), {block.data(), static_cast<std::size_t>(n)}) !=
        0) {
      std::fprintf(err, "error : cannot write to '%s': %s\n", tmp_dir,
                   std::strerror(errno));
      return kExitFailure;
    }
  }
  if (lseek(held.get(), 0, SEEK_SET) != 0) {
    std::fprintf(err, "error : cannot read '%s': %s\n", tmp_dir,
                 std::strerror(errno));
    return kExitFailure;
  }
  return kNoFailure;
}

}  // namespace

int run_rasprint(std::span<const char* const> args, Platform& platform,
                 std::FILE* out, std::FILE* err) {
  if (args.empty()) {
    std::fputs(kUsage, err);
    return kExitFailure;
  }
  const char* image_name = args[0];
  if (args.size() == 1 && std::strcmp(image_name, "--help") == 0) {
    return print_text(out, err, kUsage, kHelp);
  }
  if (args.size() == 1 && std::strcmp(image_name, "--version") == 0) {
    return print_text(out, err, "rasprint " TOOLS_VERSION, "\n");
  }

  std::uint8_t invert_mask = 0x00;
  bool mirror = false;
  for (const char* arg : args.subspan(1)) {
    if (arg[0] != '-' || arg[1] == '\0') continue;
    switch (std::toupper(static_cast<unsigned char>(arg[1]))) {
      case 'I':
        invert_mask = 0xFF;
        break;
      case 'R':
        mirror = true;
        break;
      default:
        break;
    }
  }

  char config_path[PATH_MAX];
  const bool path_fits =
      path_beside_program(platform.program_path(), kConfigName, config_path);

  FileDescriptor image(-1);
  std::uint64_t rows = 0;
  if (int failed = open_page(image_name, platform, image, rows, err);
      failed != kNoFailure) {
    return failed;
  }

  ControlSequence start_seq;
  ControlSequence row_seq;
  ControlSequence end_seq;
  {
    FileDescriptor config(path_fits ? open(config_path, O_RDONLY | O_CLOEXEC)
                                    : -1);
    if (config.get() < 0) {
      std::fprintf(err, "error : cannot open '%s'\n", config_path);
      return kExitFailure;
    }
    dos::LineReader reader(config.get());
    read_sequence(start_seq, reader);
    read_sequence(row_seq, reader);
    read_sequence(end_seq, reader);
    // A file that opens but cannot be read (a directory, an I/O error)
    // would otherwise pass for an empty one, and the page would reach the
    // printer without the bytes that set it up.
    if (reader.failed()) {
      std::fprintf(err, "error : cannot read '%s': %s\n", config_path,
                   std::strerror(reader.error()));
      return kExitFailure;
    }
  }

  Block block;
  const char* reason = "";
  auto open_failed = [&] {
    // Ctrl-C or a key while a printer port or FIFO keeps the open waiting:
    // a stop, before anything was sent.
    if (reason == nullptr || platform.stop_signal() != 0) {
      return stop_status(platform);
    }
    std::fprintf(err, "error : cannot open '%s': %s\n", platform.printer_name(),
                 reason);
    return kExitFailure;
  };
  if (!platform.open_printer(image_name, rows, reason)) return open_failed();
  if (rows == Platform::kRowsUnknown && platform.needs_row_count()) {
    FileDescriptor held(-1);
    std::uint64_t length = 0;
    if (int failed = hold_page(image_name, image.get(), platform, block, held,
                               length, err);
        failed != kNoFailure) {
      return failed;
    }
    image.reset(held.release());
    rows = (length + kRowBytes - 1) / kRowBytes;
    if (!platform.open_printer(image_name, rows, reason)) return open_failed();
  }
  auto write_failed = [&] {
    std::fprintf(err, "error : cannot write to '%s': %s\n",
                 platform.printer_name(), reason);
    return kExitFailure;
  };

  const RowTransform transform = mirror ? fastest_mirror() : copy_row;
  int status = kExitPrinted;
  int read_errno = 0;  // set when a row could not be read
  bool write_ok = true;
  // Sends the row of |bytes| bytes at |row| (fewer than a row only at the
  // end). Returns false when the print ends here.
  auto print_row = [&](const std::uint8_t* row, std::size_t bytes) {
    std::array<std::uint8_t, kRowBytes> short_row;
    if (bytes < kRowBytes) {
      // Filling with the mask makes the missing end of a short row reach
      // the printer as zero bytes, inverted or not.
      short_row.fill(invert_mask);
      std::memcpy(short_row.data(), row, bytes);
      row = short_row.data();
    }
    send(platform, row_seq.view());
    transform(row, platform.queue(kRowBytes).data(), invert_mask);
    if (!platform.end_row(reason)) {
      write_ok = false;
      return false;
    }
    if (platform.stop_signal() != 0 || platform.key_waiting()) {
      status = stop_status(platform);
      return false;
    }
    return true;
  };
  send(platform, start_seq.view());
  if (rows != Platform::kRowsUnknown) {
    std::size_t block_bytes = 0;  // bytes of |block| read
    std::size_t next_row = 0;     // index in |block| of the next row
    for (std::uint64_t r = 0; r < rows; ++r) {
      if (next_row * kRowBytes >= block_bytes) {
        ssize_t n = read_fully(image.get(), block.data(), block.size());
        if (n < 0) {
          // A row that could not be read would print as blank paper and
          // the page would seem complete; stop, but still leave raster
          // mode.
          read_errno = errno;
          break;
        }
        block_bytes = static_cast<std::size_t>(n);
        next_row = 0;
      }
      std::size_t offset = next_row++ * kRowBytes;
      if (!print_row(block.data() + offset,
                     std::min(block_bytes - offset, kRowBytes))) {
        break;
      }
    }
  } else {
    // Each row as soon as it has arrived whole; a part of a row waits at
    // the start of the block for the rest.
    std::size_t held = 0;
    for (bool more = true; more;) {
      ssize_t n = read_stream(platform, image.get(),
                              {block.data() + held, block.size() - held});
      if (n == -2) {
        status = stop_status(platform);
        break;
      }
      if (n < 0) {
        read_errno = errno;
        break;
      }
      held += static_cast<std::size_t>(n);
      const bool at_end = n == 0;
      std::size_t offset = 0;
      while (more && held - offset >= (at_end ? 1 : kRowBytes)) {
        std::size_t bytes = std::min(held - offset, kRowBytes);
        more = print_row(block.data() + offset, bytes);
        offset += bytes;
      }
      std::memmove(block.data(), block.data() + offset, held - offset);
      held -= offset;
      if (at_end) more = false;
    }
  }
  if (!write_ok) return write_failed();
  image.close_now();

  send(platform, end_seq.view());
  if (!platform.finish_printer(reason)) return write_failed();
  if (const char* note = platform.printer_note(); note != nullptr) {
    std::fprintf(err, "note : %s\n", note);
  }
  if (read_errno != 0) {
    std::fprintf(err, "error : cannot read '%s': %s\n", image_name,
                 std::strerror(read_errno));
    return kExitFailure;
  }
  return status;
}

}  // namespace rasprint
