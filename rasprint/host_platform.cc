/*
 * Connects a print run to its printer: picks a device file or a CUPS queue, gathers the page's
 * bytes in one buffer and hands them over in large pieces or row by row. The printer must be
 * opened first, since the row calls go through the pointer that opening sets. For each row the
 * caller fills the room it is given and then ends the row, which may write the buffer out;
 * finishing writes the rest.
 */
#include "rasprint/host_platform.h"

#include <unistd.h>

#include <cstring>

#include "rasprint/row_transform.h"

namespace rasprint {

HostPlatform::HostPlatform(const char* argv0, const char* default_device)
    : argv0_(argv0),
      default_device_(default_device),
      printer_name_(default_device) {}

const char* HostPlatform::program_path() {
  ssize_t n =
      readlink("/proc/self/exe", program_path_.data(), program_path_.size());
  // readlink adds no terminator and cuts a long path silently, so a completely filled buffer
  // counts as failure too.
  if (n < 0 || static_cast<std::size_t>(n) >= program_path_.size()) {
    return argv0_;
  }
  program_path_[static_cast<std::size_t>(n)] = '\0';
  return program_path_.data();
}

Step HostPlatform::open_printer(const char* document, std::uint64_t rows) {
  PrinterChoice choice =
      choose_printer(program_path(), default_device_, printer_file_);
  printer_name_ = choice.name;
  if (choice.reason)
    return Step::failed(Action::kOpen, printer_name_, choice.reason);
  if (!choice.cups)
    return open_device(printer_name_, choice.regular_file_allowed);
  // Titled as lp titles a file: by its last name.
  const char* slash = std::strrchr(document, '/');
  // Set before the open, so that needs_row_count and printer_note ask the CUPS printer even when
  // the open fails.
  printer_ = &cups_;
  if (Reason reason = cups_.open(
          choice.cups_line.destination, choice.cups_line.options.data(),
          slash == nullptr ? document : slash + 1, rows)) {
    return Step::failed(Action::kOpen, printer_name_, reason);
  }
  return {};
}

Step HostPlatform::open_device(const char* path, bool regular_file_allowed) {
  printer_ = &device_;
  for (;;) {
    Reason reason = device_.open(path, regular_file_allowed);
    if (!reason) return {};
    if (!device_.waiting_for_reader()) {
      return Step::failed(Action::kOpen, printer_name_, reason);
    }
    // A FIFO without a reader: waited for as an open would wait, but with
    // an eye on the keyboard and the signals. A reader is seen within the
    // interval.
    constexpr int kRetryMs = 20;
    // wait returns false for a signal as well as for the timeout, so the signal is asked for
    // separately.
    if (keyboard_.wait(-1, kRetryMs) || keyboard_.stop_signal() != 0) {
      return Step::stopped();
    }
  }
}

bool HostPlatform::needs_row_count() {
  return printer_ == &cups_ && cups_.needs_row_count();
}

// Does not check for space: end_row keeps kMaxQueuedPerRow bytes free for the next row.
std::span<std::uint8_t> HostPlatform::queue(std::size_t bytes) {
  std::span<std::uint8_t> room(queued_.data() + queued_bytes_, bytes);
  queued_bytes_ += bytes;
  return room;
}

Step HostPlatform::end_row() {
  if (printer_->takes_rows_only()) {
    // The row's own bytes came last; the sequences before them stay
    // behind, the driver speaks the printer's language.
    std::memmove(queued_.data() + row_bytes_,
                 queued_.data() + queued_bytes_ - kRowBytes, kRowBytes);
    row_bytes_ += kRowBytes;
    queued_bytes_ = row_bytes_;
  }
  if (printer_->takes_each_row() ||
      queued_bytes_ > queued_.size() - kMaxQueuedPerRow) {
    return write_queued();
  }
  return {};
}

Step HostPlatform::finish_printer() {
  if (printer_->takes_rows_only()) queued_bytes_ = row_bytes_;  // no end
  if (Step written = write_queued(); !written.done()) return written;
  if (Reason reason = printer_->finish()) return write_failed(reason);
  return {};
}

const char* HostPlatform::printer_note() {
  return printer_ == nullptr ? nullptr : printer_->note();
}

Step HostPlatform::write_queued() {
  std::span<const std::uint8_t> bytes(queued_.data(), queued_bytes_);
  // Reset before the write, so bytes of a failed write are not sent again.
  queued_bytes_ = 0;
  row_bytes_ = 0;
  if (bytes.empty()) return {};
  keyboard_.look_again();
  if (Reason reason = printer_->write(bytes)) return write_failed(reason);
  return {};
}

}  // namespace rasprint
