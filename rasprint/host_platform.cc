#include "rasprint/host_platform.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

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

HostPlatform::HostPlatform(const char* argv0, const char* printer_device)
    : argv0_(argv0), printer_device_(printer_device) {
  install_stop_handlers();
  open_keyboard();
}

HostPlatform::~HostPlatform() {
  restore_keyboard();
  if (printer_fd_ >= 0) close(printer_fd_);
}

const char* HostPlatform::program_path() {
  ssize_t n =
      readlink("/proc/self/exe", program_path_.data(), program_path_.size());
  if (n < 0 || static_cast<std::size_t>(n) >= program_path_.size()) {
    return argv0_;
  }
  program_path_[static_cast<std::size_t>(n)] = '\0';
  return program_path_.data();
}

bool HostPlatform::open_printer(const char*& reason) {
  // Never created: a missing device is an error, not a new file.
  printer_fd_ = open(printer_device_, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  struct stat info {};
  if (printer_fd_ < 0 || fstat(printer_fd_, &info) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  hand_over_each_row_ = S_ISCHR(info.st_mode);
  // A regular file used as a sink is emptied, when it is not empty yet, so
  // that it holds exactly this page.
  if (S_ISREG(info.st_mode) && info.st_size > 0 &&
      ftruncate(printer_fd_, 0) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  return true;
}

std::span<std::uint8_t> HostPlatform::queue(std::size_t bytes) {
  std::span<std::uint8_t> room(queued_.data() + queued_bytes_, bytes);
  queued_bytes_ += bytes;
  return room;
}

bool HostPlatform::end_row(const char*& reason) {
  if (hand_over_each_row_ ||
      queued_bytes_ > queued_.size() - kMaxQueuedPerRow) {
    return write_queued(reason);
  }
  return true;
}

bool HostPlatform::finish_printer(const char*& reason) {
  return write_queued(reason);
}

bool HostPlatform::write_queued(const char*& reason) {
  std::size_t done = 0;
  while (done < queued_bytes_) {
    ssize_t n = write(printer_fd_, queued_.data() + done, queued_bytes_ - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      reason = std::strerror(errno);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  queued_bytes_ = 0;
  return true;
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
  if (keyboard_fd_ < 0) return false;
  pollfd request{keyboard_fd_, POLLIN, 0};
  return poll(&request, 1, 0) > 0 && (request.revents & POLLIN) != 0;
}

void HostPlatform::read_key() {
  char key;
  if (keyboard_fd_ >= 0) (void)read(keyboard_fd_, &key, 1);
}

int HostPlatform::stop_signal() { return received_signal; }

}  // namespace rasprint
