#include "rasprint/keyboard.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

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

Keyboard::Keyboard() {
  install_stop_handlers();
  fd_ = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) return;  // no controlling terminal: never a key
  // A print started in the background must not stop itself by touching the
  // terminal mode; the keyboard belongs to the foreground job.
  if (tcgetpgrp(fd_) != getpgrp() || tcgetattr(fd_, &saved_mode_) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  termios mode = saved_mode_;
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 0;
  mode_changed_ = tcsetattr(fd_, TCSANOW, &mode) == 0;
}

Keyboard::~Keyboard() {
  if (fd_ < 0) return;
  if (mode_changed_) tcsetattr(fd_, TCSANOW, &saved_mode_);
  close(fd_);
}

bool Keyboard::key_waiting() {
  if (fd_ < 0 || !look_due_) return false;
  pollfd request{fd_, POLLIN, 0};
  // A key stays waiting until it is read, and is seen again.
  look_due_ = poll(&request, 1, 0) > 0 && (request.revents & POLLIN) != 0;
  return look_due_;
}

void Keyboard::read_key() {
  // The key's value is not used. A read that fails removes nothing, and
  // the next poll tells whether the key is still waiting.
  char key;
  look_due_ = true;
  if (fd_ >= 0 && read(fd_, &key, 1) < 0) return;
}

int Keyboard::stop_signal() const { return received_signal; }

bool Keyboard::wait(int fd, int timeout_ms) {
  std::array<pollfd, 2> requests{{{fd_, POLLIN, 0}, {fd, POLLIN, 0}}};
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

}  // namespace rasprint
