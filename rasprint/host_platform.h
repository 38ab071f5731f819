// rasprint's platform on Linux: the page as Page reads it, the printer
// named in rasprint.printer (a device file or a CUPS queue), the
// controlling terminal as keyboard, and /proc/self/exe as the program
// path. It holds its memory in fixed buffers and needs nothing but the C
// library.
#ifndef RASPRINT_HOST_PLATFORM_H_
#define RASPRINT_HOST_PLATFORM_H_

#include <limits.h>

#include <array>

#include "rasprint/cups_printer.h"
#include "rasprint/device_printer.h"
#include "rasprint/keyboard.h"
#include "rasprint/page.h"
#include "rasprint/platform.h"
#include "rasprint/printer_choice.h"

namespace rasprint {

class HostPlatform final : public Platform {
 public:
  // |argv0| is the fallback for the program path; |default_device| is the
  // device (or test sink) printed to when there is no rasprint.printer.
  // Both must outlive the platform.
  HostPlatform(const char* argv0, const char* default_device);
  HostPlatform(const HostPlatform&) = delete;
  HostPlatform& operator=(const HostPlatform&) = delete;

  Step read_profile(Profile& profile) override {
    return rasprint::read_profile(program_path(), profile);
  }
  Step open_page(const char* name) override {
    return page_.open(name, keyboard_);
  }
  Step read_page(std::span<std::uint8_t> room) override {
    return page_.read(room, keyboard_);
  }
  Step hold_page() override { return page_.hold(keyboard_); }
  void close_page() override { page_.close(); }
  Step open_printer(const char* document, std::uint64_t rows) override;
  bool needs_row_count() override;
  std::span<std::uint8_t> queue(std::size_t bytes) override;
  Step end_row() override;
  Step finish_printer() override;
  const char* printer_note() override;
  bool key_waiting() override { return keyboard_.key_waiting(); }
  void read_key() override { keyboard_.read_key(); }
  int stop_signal() override { return keyboard_.stop_signal(); }

 private:
  const char* program_path();
  Step open_device(const char* path, bool regular_file_allowed);
  Step write_queued();
  Step write_failed(Reason reason) const {
    return Step::failed(Action::kWriteTo, printer_name_, reason);
  }

  const char* argv0_;
  const char* default_device_;
  std::array<char, PATH_MAX> program_path_{};
  PrinterFileBuffers printer_file_;
  const char* printer_name_;  // as messages name it

  Keyboard keyboard_;
  Page page_;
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
};

}  // namespace rasprint

#endif  // RASPRINT_HOST_PLATFORM_H_
