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

// A file or pipe sink gets writes of this size: each write costs the file
// system more than the bytes it carries.
constexpr std::size_t kSinkBufferBytes = 256 * 1024;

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

HostPlatform::HostPlatform(std::string argv0, std::string printer_device)
    : argv0_(std::move(argv0)), printer_device_(std::move(printer_device)) {
  install_stop_handlers();
  open_keyboard();
}

HostPlatform::~HostPlatform() {
  restore_keyboard();
  if (printer_fd_ >= 0) close(printer_fd_);
}

std::string HostPlatform::program_path() {
  std::string path(4096, '\0');
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return argv0_;
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

bool HostPlatform::open_printer(std::string& reason) {
  // Never created: a missing device is an error, not a new file. A regular
  // file used as a sink is emptied so that it holds exactly this page.
  printer_fd_ =
      open(printer_device_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_TRUNC);
  if (printer_fd_ < 0) {
    reason = std::strerror(errno);
    return false;
  }
  struct stat info {};
  if (fstat(printer_fd_, &info) == 0) {
    hand_over_each_row_ = S_ISCHR(info.st_mode);
  }
  pending_.reserve(kSinkBufferBytes);
  return true;
}

void HostPlatform::print_byte(std::uint8_t byte) { pending_.push_back(byte); }

void HostPlatform::print_bytes(std::span<const std::uint8_t> bytes) {
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
}

bool HostPlatform::end_row(std::string& reason) {
  if (hand_over_each_row_ || pending_.size() >= kSinkBufferBytes) {
    return flush_printer(reason);
  }
  return true;
}

bool HostPlatform::flush_printer(std::string& reason) {
  std::size_t done = 0;
  while (done < pending_.size()) {
    ssize_t n =
        write(printer_fd_, pending_.data() + done, pending_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      reason = std::strerror(errno);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  pending_.clear();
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
