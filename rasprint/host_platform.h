// rasprint's platform on Linux: a printer character device, the controlling
// terminal as keyboard, and /proc/self/exe as the program path.
#ifndef RASPRINT_HOST_PLATFORM_H_
#define RASPRINT_HOST_PLATFORM_H_

#include <termios.h>

#include <string>
#include <vector>

#include "rasprint/platform.h"

namespace rasprint {

class HostPlatform : public Platform {
 public:
  // |argv0| is the fallback for the program path; |printer_device| is the
  // device (or test sink) the page is written to.
  HostPlatform(std::string argv0, std::string printer_device);
  ~HostPlatform() override;
  HostPlatform(const HostPlatform&) = delete;
  HostPlatform& operator=(const HostPlatform&) = delete;

  std::string program_path() override;
  std::string printer_name() override { return printer_device_; }
  bool open_printer(std::string& reason) override;
  void print_byte(std::uint8_t byte) override;
  void print_bytes(std::span<const std::uint8_t> bytes) override;
  bool end_row(std::string& reason) override;
  bool flush_printer(std::string& reason) override;
  bool key_waiting() override;
  void read_key() override;
  int stop_signal() override;

 private:
  void open_keyboard();
  void restore_keyboard();

  std::string argv0_;
  std::string printer_device_;
  int printer_fd_ = -1;
  // A real printer gets every row as soon as it is complete, so that a key
  // stops the paper soon; a file or pipe sink gets large writes.
  bool hand_over_each_row_ = true;
  std::vector<std::uint8_t> pending_;

  int keyboard_fd_ = -1;
  bool keyboard_mode_changed_ = false;
  termios saved_mode_{};
};

}  // namespace rasprint

#endif  // RASPRINT_HOST_PLATFORM_H_
