#include "rasprint/print_run.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <span>

#include "common/dos_text.h"
#include "rasprint/control_sequence.h"

namespace rasprint {

namespace {

constexpr char kUsage[] =
    "RASPRINT V 1.02 - prints a fax page on the printer port\n"
    "\n"
    "Syntax : RASPRINT <filename> (-I) (-R)\n";

constexpr char kConfigName[] = "rasprint.cfg";

std::uint8_t reverse_bits(std::uint8_t byte) {
  std::uint8_t reversed = 0;
  for (int bit = 0; bit < 8; ++bit) {
    reversed = static_cast<std::uint8_t>((reversed << 1) | ((byte >> bit) & 1));
  }
  return reversed;
}

void send(Platform& platform, std::span<const std::uint8_t> bytes) {
  for (std::uint8_t byte : bytes) platform.print_byte(byte);
}

// The directory part of |path|, with its trailing separator; empty when the
// path names no directory.
std::string directory_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

Row transform_row(const Row& row, bool mirror, std::uint8_t invert_mask) {
  Row out;
  for (std::size_t k = 0; k < kRowBytes; ++k) {
    std::uint8_t byte = mirror ? reverse_bits(row[kRowBytes - 1 - k]) : row[k];
    out[k] = static_cast<std::uint8_t>(byte ^ invert_mask);
  }
  return out;
}

int run_rasprint(const std::vector<std::string>& args, Platform& platform,
                 std::FILE* err) {
  if (args.empty()) {
    std::fputs(kUsage, err);
    return kExitFailure;
  }
  const std::string& image_name = args[0];

  std::uint8_t invert_mask = 0x00;
  bool mirror = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') continue;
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

  const std::string config_path =
      directory_of(platform.program_path()) + kConfigName;

  dos::UniqueFile image = dos::open_file(image_name, "rb");
  if (!image) {
    std::fprintf(err, "error : cannot open '%s'\n", image_name.c_str());
    return kExitFailure;
  }
  // The row count comes from the length; a short last row is completed.
  off_t length = -1;
  if (fseeko(image.get(), 0, SEEK_END) == 0) length = ftello(image.get());
  if (length < 0 || fseeko(image.get(), 0, SEEK_SET) != 0) {
    std::fprintf(err, "error : cannot read '%s': %s\n", image_name.c_str(),
                 std::strerror(errno));
    return kExitFailure;
  }
  const std::uint64_t rows =
      (static_cast<std::uint64_t>(length) + kRowBytes - 1) / kRowBytes;

  ControlSequence start_seq;
  ControlSequence row_seq;
  ControlSequence end_seq;
  {
    dos::UniqueFile config = dos::open_file(config_path, "rb");
    if (!config) {
      std::fprintf(err, "error : cannot open '%s'\n", config_path.c_str());
      return kExitFailure;
    }
    dos::TextReader reader(config.get());
    read_sequence(start_seq, reader);
    read_sequence(row_seq, reader);
    read_sequence(end_seq, reader);
    // A file that opens but cannot be read (a directory, an I/O error)
    // would otherwise pass for an empty one, and the page would reach the
    // printer without the bytes that set it up.
    if (reader.failed()) {
      std::fprintf(err, "error : cannot read '%s': %s\n", config_path.c_str(),
                   std::strerror(errno != 0 ? errno : EIO));
      return kExitFailure;
    }
  }

  std::string reason;
  if (!platform.open_printer(reason)) {
    std::fprintf(err, "error : cannot open '%s': %s\n",
                 platform.printer_name().c_str(), reason.c_str());
    return kExitFailure;
  }
  auto write_failed = [&] {
    std::fprintf(err, "error : cannot write to '%s': %s\n",
                 platform.printer_name().c_str(), reason.c_str());
    return kExitFailure;
  };

  int status = kExitPrinted;
  int read_errno = 0;  // set when a row could not be read
  send(platform, start_seq.view());
  for (std::uint64_t r = 0; r < rows; ++r) {
    Row row;
    // Filling with the mask makes the missing end of a short row reach the
    // printer as zero bytes, inverted or not.
    row.fill(invert_mask);
    std::fread(row.data(), 1, row.size(), image.get());
    if (std::ferror(image.get())) {
      // A row that could not be read would print as blank paper and the
      // page would seem complete; stop, but still leave raster mode.
      read_errno = errno != 0 ? errno : EIO;
      break;
    }
    send(platform, row_seq.view());
    send(platform, transform_row(row, mirror, invert_mask));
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
  image.reset();

  send(platform, end_seq.view());
  if (!platform.flush_printer(reason)) return write_failed();
  if (read_errno != 0) {
    std::fprintf(err, "error : cannot read '%s': %s\n", image_name.c_str(),
                 std::strerror(read_errno));
    return kExitFailure;
  }
  return status;
}

}  // namespace rasprint
