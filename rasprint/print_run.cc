#include "rasprint/print_run.h"

#include <algorithm>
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

// The image is read straight into a block of whole rows rather than row by
// row through stdio's buffer, so that a page costs few system calls and
// one copy less.
constexpr std::size_t kBlockRows = 3276;  // just under 256 KB

// The eight bytes of |word|, each with its bit order reversed.
std::uint64_t reverse_bits_of_bytes(std::uint64_t word) {
  word = (word >> 1 & 0x5555555555555555u) | (word & 0x5555555555555555u) << 1;
  word = (word >> 2 & 0x3333333333333333u) | (word & 0x3333333333333333u) << 2;
  word = (word >> 4 & 0x0F0F0F0F0F0F0F0Fu) | (word & 0x0F0F0F0F0F0F0F0Fu) << 4;
  return word;
}

// The directory part of |path|, with its trailing separator; empty when the
// path names no directory.
std::string directory_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

Row transform_row(std::span<const std::uint8_t, kRowBytes> row, bool mirror,
                  std::uint8_t invert_mask) {
  // Eight bytes at a time, since a page is millions of bytes. Mirrored, a
  // word goes to the opposite place with its bytes in reverse order and the
  // bits of each byte reversed.
  static_assert(kRowBytes % 8 == 0);
  constexpr std::size_t kWords = kRowBytes / 8;
  const std::uint64_t mask = 0x0101010101010101u * invert_mask;
  Row out;
  for (std::size_t w = 0; w < kWords; ++w) {
    std::uint64_t word;
    std::memcpy(&word, row.data() + 8 * w, 8);
    std::size_t to = w;
    if (mirror) {
      word = __builtin_bswap64(reverse_bits_of_bytes(word));
      to = kWords - 1 - w;
    }
    word ^= mask;
    std::memcpy(out.data() + 8 * to, &word, 8);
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
  std::setvbuf(image.get(), nullptr, _IONBF, 0);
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
  platform.print_bytes(start_seq.view());
  std::vector<std::uint8_t> block(kBlockRows * kRowBytes);
  std::size_t block_bytes = 0;  // bytes of |block| read
  std::size_t next_row = 0;     // index in |block| of the next row
  for (std::uint64_t r = 0; r < rows; ++r) {
    if (next_row * kRowBytes >= block_bytes) {
      block_bytes = std::fread(block.data(), 1, block.size(), image.get());
      next_row = 0;
      if (std::ferror(image.get())) {
        // A row that could not be read would print as blank paper and the
        // page would seem complete; stop, but still leave raster mode.
        read_errno = errno != 0 ? errno : EIO;
        break;
      }
    }
    std::size_t offset = next_row++ * kRowBytes;
    std::span<const std::uint8_t, kRowBytes> row(block.data() + offset,
                                                 kRowBytes);
    Row short_row;
    if (block_bytes - offset < kRowBytes) {
      // Filling with the mask makes the missing end of a short row reach
      // the printer as zero bytes, inverted or not.
      short_row.fill(invert_mask);
      std::memcpy(short_row.data(), row.data(), block_bytes - offset);
      row = short_row;
    }
    platform.print_bytes(row_seq.view());
    platform.print_bytes(transform_row(row, mirror, invert_mask));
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

  platform.print_bytes(end_seq.view());
  if (!platform.flush_printer(reason)) return write_failed();
  if (read_errno != 0) {
    std::fprintf(err, "error : cannot read '%s': %s\n", image_name.c_str(),
                 std::strerror(read_errno));
    return kExitFailure;
  }
  return status;
}

}  // namespace rasprint
