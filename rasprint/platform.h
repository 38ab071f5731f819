// What rasprint needs from the machine it runs on: the printer port, the
// console keyboard and its own path. The real implementation is
// HostPlatform; tests use a fake.
#ifndef RASPRINT_PLATFORM_H_
#define RASPRINT_PLATFORM_H_

#include <cstdint>
#include <span>
#include <string>

namespace rasprint {

class Platform {
 public:
  virtual ~Platform() = default;

  // The path of the running program, from which rasprint.cfg is found.
  virtual std::string program_path() = 0;

  // The printer device, as messages name it.
  virtual std::string printer_name() = 0;
  // Opens the printer for writing. On failure returns false and sets
  // |reason| to the system's explanation.
  virtual bool open_printer(std::string& reason) = 0;
  // Queues one byte for the printer.
  virtual void print_byte(std::uint8_t byte) = 0;
  // Queues |bytes| in order, as print_byte would one by one. The host layer
  // queues them at once, since a call per byte is most of the cost of a
  // page.
  virtual void print_bytes(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t byte : bytes) print_byte(byte);
  }
  // Called after the bytes of each row have been queued, before the
  // keyboard is polled: the layer may hand them to the printer now or
  // gather more. On failure returns false and sets |reason|.
  virtual bool end_row(std::string& reason) = 0;
  // Hands every queued byte to the printer; called once, at the end. On
  // failure returns false and sets |reason|.
  virtual bool flush_printer(std::string& reason) = 0;

  // True when a keystroke is waiting; the keystroke stays queued.
  virtual bool key_waiting() = 0;
  // Removes the waiting keystroke.
  virtual void read_key() = 0;

  // The number of a termination signal (interrupt, hang-up, terminate)
  // received since the start, or 0. The print stops on it as on a key.
  virtual int stop_signal() = 0;
};

}  // namespace rasprint

#endif  // RASPRINT_PLATFORM_H_
