// Runs a program on a pseudo-terminal of its own, as a user at a console
// would, and types keys into it once the program reads the keyboard one
// key at a time (the terminal leaves canonical mode). For the tests of a
// print stopped by a key (any key) or by Ctrl-C (\003, which the terminal
// turns into SIGINT). The program's standard input and controlling
// terminal are the pseudo-terminal; its standard output and error are
// this program's. Exits with the program's status, 128 + n for signal n.
// With -w MS the keys are typed MS milliseconds later; with -f FILE, once
// FILE exists, which a test makes when the print has reached the point
// where the keys are to land, however fast the machine. With -b they are
// typed before the program starts, and wait for it in the terminal (not
// for Ctrl-C, which would find no program to stop). With -t FILE, FILE is
// made once the keys are typed, for a test that holds the print up until
// then.
// Usage: pty_run [-b | -w MS | -f FILE] [-t FILE] KEYS PROGRAM [ARG...]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "pty_run: %s: %s\n", what, std::strerror(errno));
  return 125;
}

// Reads and drops what the program wrote to the terminal (its echo), so
// that it never waits for room.
void drain(int master) {
  char buffer[4096];
  pollfd request{master, POLLIN, 0};
  while (poll(&request, 1, 0) > 0 && (request.revents & POLLIN) != 0 &&
         read(master, buffer, sizeof buffer) > 0) {
  }
}

int exit_status(int status) {
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char** argv) {
  long wait_ms = 0;
  const char* signal_file = nullptr;
  const char* typed_file = nullptr;
  bool before = false;
  for (;;) {
    if (argc > 1 && std::strcmp(argv[1], "-b") == 0) {
      before = true;
      --argc;
      ++argv;
      continue;
    }
    if (argc > 2 && std::strcmp(argv[1], "-w") == 0) {
      wait_ms = std::atol(argv[2]);
    } else if (argc > 2 && std::strcmp(argv[1], "-f") == 0) {
      signal_file = argv[2];
    } else if (argc > 2 && std::strcmp(argv[1], "-t") == 0) {
      typed_file = argv[2];
    } else {
      break;
    }
    argc -= 2;
    argv += 2;
  }
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: pty_run [-b | -w MS | -f FILE] [-t FILE] KEYS "
                 "PROGRAM [ARG...]\n");
    return 125;
  }
  const char* keys = argv[1];
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    return fail("posix_openpt");
  }
  const char* slave_name = ptsname(master);
  if (slave_name == nullptr) return fail("ptsname");

  bool typed = false;
  if (before) {
    std::size_t length = std::strlen(keys);
    if (write(master, keys, length) != static_cast<ssize_t>(length)) {
      return fail("typing");
    }
    typed = true;
  }

  pid_t child = fork();
  if (child < 0) return fail("fork");
  if (child == 0) {
    // A session of its own, with the terminal as its controlling one and
    // the program's group in the foreground.
    int slave = -1;
    if (setsid() < 0 || (slave = open(slave_name, O_RDWR)) < 0 ||
        ioctl(slave, TIOCSCTTY, 0) != 0 || dup2(slave, STDIN_FILENO) < 0) {
      _exit(fail("terminal for the program"));
    }
    close(slave);
    execvp(argv[2], argv + 2);
    _exit(fail(argv[2]));
  }

  long ready_at = -1;            // when the terminal left canonical mode, in ms
  timespec pause{0, 50 * 1000};  // 50 us: the keys arrive early in the run
  for (long waited = 0; waited < 60L * 20000; ++waited) {
    int status;
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) {
      if (!typed) std::fprintf(stderr, "pty_run: ended before any key\n");
      return exit_status(status);
    }
    drain(master);
    termios mode;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long now_ms = now.tv_sec * 1000 + now.tv_nsec / 1000000;
    if (ready_at < 0 && tcgetattr(master, &mode) == 0 &&
        (mode.c_lflag & ICANON) == 0) {
      ready_at = now_ms;
    }
    struct stat info;
    if (!typed && ready_at >= 0 && now_ms - ready_at >= wait_ms &&
        (signal_file == nullptr || stat(signal_file, &info) == 0)) {
      std::size_t length = std::strlen(keys);
      if (write(master, keys, length) != static_cast<ssize_t>(length)) {
        return fail("typing");
      }
      typed = true;
      if (typed_file != nullptr) {
        int fd = open(typed_file, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return fail(typed_file);
        close(fd);
      }
    }
    nanosleep(&pause, nullptr);
  }
  std::fprintf(stderr, "pty_run: %s still runs after 60 s; killed\n", argv[2]);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return 124;
}
