#include "rasprint/host_platform.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "common/dos_line_reader.h"
#include "rasprint/program_files.h"
#include "rasprint/row_transform.h"

namespace rasprint {

namespace {

volatile std::sig_atomic_t received_signal = 0;

extern "C" void note_stop_signal(int signal) { received_signal = signal; }

void install_stop_handlers() {
  struct sigaction action {};
  action.sa_handler = note_stop_signal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signal, &action, nullptr);
  }
  // A sink that goes away is reported as a failed write, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

HostPlatform::HostPlatform(const char* argv0, const char* default_device)
    : argv0_(argv0),
      default_device_(default_device),
      printer_name_(default_device) {
  install_stop_handlers();
  open_keyboard();
}

HostPlatform::~HostPlatform() { restore_keyboard(); }

const char* HostPlatform::program_path() {
  ssize_t n =
      readlink("/proc/self/exe", program_path_.data(), program_path_.size());
  if (n < 0 || static_cast<std::size_t>(n) >= program_path_.size()) {
    return argv0_;
  }
  program_path_[static_cast<std::size_t>(n)] = '\0';
  return program_path_.data();
}

bool HostPlatform::open_printer(const char* document, std::uint64_t rows,
                                const char*& reason) {
  if (!path_beside_program(program_path(), kPrinterFileName, printer_file_)) {
    printer_name_ = printer_file_.data();
    reason = std::strerror(ENAMETOOLONG);
    return false;
  }
  int fd = open(printer_file_.data(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    // Without the file, the build's own printer; a test build's is a
    // regular file.
    return open_device(default_device_, true, reason);
  }
  if (fd < 0) {
    printer_name_ = printer_file_.data();
    reason = std::strerror(errno);
    return false;
  }
  dos::LineReader reader(fd);
  PrinterLine line = read_printer_line(reader, printer_line_);
  close(fd);
  // Messages name the printer as the file gives it, and the file itself
  // when it names none.
  printer_name_ = printer_file_.data();
  switch (line.kind) {
    case PrinterLine::Kind::kUnreadable:
      reason = std::strerror(reader.error());
      return false;
    case PrinterLine::Kind::kNone:
      reason = "names no printer";
      return false;
    case PrinterLine::Kind::kTooLong:
      reason = "its printer line is too long";
      return false;
    case PrinterLine::Kind::kNotAPrinter:
      std::snprintf(reason_.data(), reason_.size(),
                    "'%s' is neither the absolute path of a device nor "
                    "cups:QUEUE",
                    line.text.data());
      reason = reason_.data();
      return false;
    case PrinterLine::Kind::kDevice:
    case PrinterLine::Kind::kCups:
      break;
  }
  printer_name_ = line.text.data();
  return open_named_printer(line, document, rows, reason);
}

bool HostPlatform::open_named_printer(const PrinterLine& line,
                                      const char* document, std::uint64_t rows,
                                      const char*& reason) {
  if (line.kind == PrinterLine::Kind::kCups) {
    // Titled as lp titles a file: by its last name.
    const char* slash = std::strrchr(document, '/');
    CupsLine cups_line = split_cups_line(line.text);
    if (!cups_line.options.empty()) {
      // Messages name the queue without its options. The blank after the
      // destination ends it; the options stay a C string after it.
      printer_line_[static_cast<std::size_t>(cups_line.destination.data() -
                                             printer_line_.data()) +
                    cups_line.destination.size()] = '\0';
    }
    printer_ = &cups_;
    return cups_.open(cups_line.destination, cups_line.options.data(),
                      slash == nullptr ? document : slash + 1, rows, reason);
  }
  // A regular file is taken only where the build prints into one.
  return open_device(printer_name_,
                     std::strcmp(printer_name_, default_device_) == 0, reason);
}

bool HostPlatform::open_device(const char* path, bool regular_file_allowed,
                               const char*& reason) {
  printer_ = &device_;
  while (!device_.open(path, regular_file_allowed, reason)) {
    if (!device_.waiting_for_reader()) return false;
    // A FIFO without a reader: waited for as an open would wait, but with
    // an eye on the keyboard and the signals. A reader is seen within the
    // interval.
    constexpr int kRetryMs = 20;
    if (poll_keyboard(-1, kRetryMs) || received_signal != 0) {
      reason = nullptr;
      return false;
    }
  }
  return true;
}

bool HostPlatform::needs_row_count() {
  return printer_ == &cups_ && cups_.needs_row_count();
}

Platform::PageWait HostPlatform::wait_for_page(int fd) {
  return poll_keyboard(fd, -1) || received_signal != 0 ? PageWait::kStopped
                                                       : PageWait::kReady;
}

// Waits up to |timeout_ms| (-1: without end) until a key is waiting, a
// signal came, or |fd| (when not -1) has something to read. Returns true
// when a key is waiting.
bool HostPlatform::poll_keyboard(int fd, int timeout_ms) {
  std::array<pollfd, 2> requests{{{keyboard_fd_, POLLIN, 0}, {fd, POLLIN, 0}}};
  for (;;) {
    int n = poll(requests.data(), requests.size(), timeout_ms);
    if (n < 0 && errno == EINTR) {
      if (received_signal != 0) return false;
      continue;
    }
    if (n <= 0) return false;  // the time is up
    if ((requests[0].revents & POLLIN) != 0) {
      look_due_ = true;
      return true;
    }
    // A terminal that hung up has no more keys.
    if (requests[0].revents != 0) requests[0].fd = -1;
    if (requests[1].revents != 0) return false;
  }
}

std::span<std::uint8_t> HostPlatform::queue(std::size_t bytes) {
  std::span<std::uint8_t> room(queued_.data() + queued_bytes_, bytes);
  queued_bytes_ += bytes;
  return room;
}

bool HostPlatform::end_row(const char*& reason) {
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
    return write_queued(reason);
  }
  return true;
}

bool HostPlatform::finish_printer(const char*& reason) {
  if (printer_->takes_rows_only()) queued_bytes_ = row_bytes_;  // no end
  return write_queued(reason) && printer_->finish(reason);
}

const char* HostPlatform::printer_note() {
  return printer_ == nullptr ? nullptr : printer_->note();
}

bool HostPlatform::write_queued(const char*& reason) {
  std::span<const std::uint8_t> bytes(queued_.data(), queued_bytes_);
  queued_bytes_ = 0;
  row_bytes_ = 0;
  if (bytes.empty()) return true;
  look_due_ = true;
  return printer_->write(bytes, reason);
}

void HostPlatform::open_keyboard() {
  keyboard_fd_ = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (keyboard_fd_ < 0) return;  // no controlling terminal: never a key
  // A print started in the background must not stop itself by touching the
  // terminal mode; the keyboard belongs to the foreground job.
  if (tcgetpgrp(keyboard_fd_) != getpgrp() ||
      tcgetattr(keyboard_fd_, &saved_mode_) != 0) {
    close(keyboard_fd_);
    keyboard_fd_ = -1;
    return;
  }
  termios mode = saved_mode_;
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 0;
  keyboard_mode_changed_ = tcsetattr(keyboard_fd_, TCSANOW, &mode) == 0;
}

void HostPlatform::restore_keyboard() {
  if (keyboard_fd_ < 0) return;
  if (keyboard_mode_changed_) tcsetattr(keyboard_fd_, TCSANOW, &saved_mode_);
  close(keyboard_fd_);
  keyboard_fd_ = -1;
}

bool HostPlatform::key_waiting() {
  if (keyboard_fd_ < 0 || !look_due_) return false;
  pollfd request{keyboard_fd_, POLLIN, 0};
  // A key stays waiting until it is read, and is seen again.
  look_due_ = poll(&request, 1, 0) > 0 && (request.revents & POLLIN) != 0;
  return look_due_;
}

void HostPlatform::read_key() {
  // The key's value is not used. A read that fails removes nothing, and
  // the next poll tells whether the key is still waiting.
  char key;
  look_due_ = true;
  if (keyboard_fd_ >= 0 && read(keyboard_fd_, &key, 1) < 0) return;
}

int HostPlatform::stop_signal() { return received_signal; }

}  // namespace rasprint
