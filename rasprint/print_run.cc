#include "rasprint/print_run.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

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

constexpr char kConfigName[] = "rasprint.cfg";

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
  void close_now() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

}  // namespace

int run_rasprint(std::span<const char* const> args, Platform& platform,
                 std::FILE* err) {
  if (args.empty()) {
    std::fputs(kUsage, err);
    return kExitFailure;
  }
  const char* image_name = args[0];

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

  FileDescriptor image(open(image_name, O_RDONLY | O_CLOEXEC));
  if (image.get() < 0) {
    std::fprintf(err, "error : cannot open '%s'\n", image_name);
    return kExitFailure;
  }
  // The row count comes from the length; a short last row is completed.
  off_t length = lseek(image.get(), 0, SEEK_END);
  if (length < 0 || lseek(image.get(), 0, SEEK_SET) != 0) {
    std::fprintf(err, "error : cannot read '%s': %s\n", image_name,
                 std::strerror(errno));
    return kExitFailure;
  }
  const std::uint64_t rows =
      (static_cast<std::uint64_t>(length) + kRowBytes - 1) / kRowBytes;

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

  const char* reason = "";
  if (!platform.open_printer(image_name, rows, reason)) {
    // Ctrl-C while a printer port or FIFO keeps the open waiting: a stop,
    // before anything was sent.
    if (int signal = platform.stop_signal(); signal != 0) return 128 + signal;
    std::fprintf(err, "error : cannot open '%s': %s\n", platform.printer_name(),
                 reason);
    return kExitFailure;
  }
  auto write_failed = [&] {
    std::fprintf(err, "error : cannot write to '%s': %s\n",
                 platform.printer_name(), reason);
    return kExitFailure;
  };

  const RowTransform transform = mirror ? fastest_mirror() : copy_row;
  int status = kExitPrinted;
  int read_errno = 0;  // set when a row could not be read
  send(platform, start_seq.view());
  Block block;
  std::size_t block_bytes = 0;  // bytes of |block| read
  std::size_t next_row = 0;     // index in |block| of the next row
  for (std::uint64_t r = 0; r < rows; ++r) {
    if (next_row * kRowBytes >= block_bytes) {
      ssize_t n = read_fully(image.get(), block.data(), block.size());
      if (n < 0) {
        // A row that could not be read would print as blank paper and the
        // page would seem complete; stop, but still leave raster mode.
        read_errno = errno;
        break;
      }
      block_bytes = static_cast<std::size_t>(n);
      next_row = 0;
    }
    std::size_t offset = next_row++ * kRowBytes;
    const std::uint8_t* row = block.data() + offset;
    std::array<std::uint8_t, kRowBytes> short_row;
    if (block_bytes - offset < kRowBytes) {
      // Filling with the mask makes the missing end of a short row reach
      // the printer as zero bytes, inverted or not.
      short_row.fill(invert_mask);
      std::memcpy(short_row.data(), row, block_bytes - offset);
      row = short_row.data();
    }
    send(platform, row_seq.view());
    transform(row, platform.queue(kRowBytes).data(), invert_mask);
    if (!platform.end_row(reason)) return write_failed();
    if (int signal = platform.stop_signal(); signal != 0) {
      status = 128 + signal;
      break;
    }
    if (platform.key_waiting()) {
      platform.read_key();
      status = kExitStoppedByKey;
      break;
    }
  }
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
