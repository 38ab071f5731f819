// A printer reached through a device file: a printer port, a USB printer,
// a FIFO, or the regular file a test build prints into.
#ifndef RASPRINT_DEVICE_PRINTER_H_
#define RASPRINT_DEVICE_PRINTER_H_

#include "rasprint/printer.h"

namespace rasprint {

class DevicePrinter final : public Printer {
 public:
  DevicePrinter() = default;
  ~DevicePrinter();
  DevicePrinter(const DevicePrinter&) = delete;
  DevicePrinter& operator=(const DevicePrinter&) = delete;

  // Opens |path| for writing; never creates it. A character device or FIFO
  // is taken; a regular file only when |regular_file_allowed|, and it is
  // emptied first unless it is empty already. A FIFO without a reader
  // fails at once, with waiting_for_reader() true: the caller waits and
  // tries again.
  Reason open(const char* path, bool regular_file_allowed);
  bool waiting_for_reader() const { return waiting_for_reader_; }

  bool takes_each_row() const override { return each_row_; }
  bool takes_rows_only() const override { return false; }
  Reason write(std::span<const std::uint8_t> bytes) override;
  Reason finish() override { return {}; }
  const char* note() const override { return nullptr; }

 private:
  int fd_ = -1;
  bool each_row_ = false;
  bool waiting_for_reader_ = false;
};

}  // namespace rasprint

#endif  // RASPRINT_DEVICE_PRINTER_H_
