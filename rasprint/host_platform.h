// rasprint's platform on Linux: the printer named in rasprint.printer (a
// device file or a CUPS queue), the controlling terminal as keyboard, and
// /proc/self/exe as the program path. It holds its memory in fixed buffers
// and needs nothing but the C library.
#ifndef RASPRINT_HOST_PLATFORM_H_
#define RASPRINT_HOST_PLATFORM_H_

#include <limits.h>
#include <termios.h>

#include <array>

#include "rasprint/cups_printer.h"
#include "rasprint/device_printer.h"
#include "rasprint/platform.h"
#include "rasprint/printer_file.h"

namespace rasprint {

class HostPlatform final : public Platform {
 public:
  // |argv0| is the fallback for the program path; |default_device| is the
  // device (or test sink) printed to when there is no rasprint.printer.
  // Both must outlive the platform.
  HostPlatform(const char* argv0, const char* default_device);
  ~HostPlatform();
  HostPlatform(const HostPlatform&) = delete;
  HostPlatform& operator=(const HostPlatform&) = delete;

  const char* program_path() override;
  PageWait wait_for_page(int fd) override;
  const char* printer_name() override { return printer_name_; }
  bool open_printer(const char* document, std::uint64_t rows,
                    const char*& reason) override;
  bool needs_row_count() override;
  std::span<std::uint8_t> queue(std::size_t bytes) override;
  bool end_row(const char*& reason) override;
  bool finish_printer(const char*& reason) override;
  const char* printer_note() override;
  bool key_waiting() override;
  void read_key() override;
  int stop_signal() override;

 private:
  bool open_named_printer(const PrinterLine& line, const char* document,
                          std::uint64_t rows, const char*& reason);
  bool open_device(const char* path, bool regular_file_allowed,
                   const char*& reason);
  bool write_queued(const char*& reason);
  bool poll_keyboard(int fd, int timeout_ms);
  void open_keyboard();
  void restore_keyboard();

  const char* argv0_;
  const char* default_device_;
  std::array<char, PATH_MAX> program_path_{};
  std::array<char, PATH_MAX> printer_file_{};  // rasprint.printer's path
  std::array<char, PATH_MAX> printer_line_{};  // its printer line
  const char* printer_name_;
  std::array<char, 512> reason_{};

  DevicePrinter device_;
  CupsPrinter cups_;
  Printer* printer_ = nullptr;  // the one of the two opened
  // The bytes not yet handed over, gathered so that a file or pipe sink
  // gets large writes: each write costs the file system more than the
  // bytes it carries, and 256 KB measured faster than 64 or 512 KB.
  std::array<std::uint8_t, 256 * 1024> queued_;
  std::size_t queued_bytes_ = 0;
  // For a printer that takes rows only: the queued bytes that are rows.
  std::size_t row_bytes_ = 0;

  int keyboard_fd_ = -1;
  bool keyboard_mode_changed_ = false;
  termios saved_mode_{};
  // The keyboard is looked at once after each write to the printer, and
  // not again until a key was seen or the next write: between two writes a
  // key cannot stop anything sooner.
  bool look_due_ = true;
};

}  // namespace rasprint

#endif  // RASPRINT_HOST_PLATFORM_H_
