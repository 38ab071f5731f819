// Runs the cases of a benchmark in interleaved rounds, each case once per
// round, and prints one line per run: the wall time from fork to wait, and
// the user and system CPU, context switches and peak RSS of its processes.
// No shell comes between: each command is exec'd directly, so what is timed
// is the program and its start, as a user meets them.
//
// CASES holds one case a line, fields separated by tabs:
//   NAME MODE DIR OUT PREPARE ARG...
// MODE is "plain" (standard input /dev/null) or "pty" (a pseudo-terminal of
// its own as controlling terminal and standard input, output and error,
// read and dropped by this program); DIR the working directory; OUT the
// file standard output is written to, truncated first; PREPARE a shell
// command run, untimed, before each run. "-" leaves DIR, OUT or PREPARE
// out (OUT then /dev/null, or the terminal). A field "&&" between ARGs
// starts another command, run after the one before succeeds and timed with
// it. Round r starts with case r mod the number of cases, so that no case
// always runs first.
//
// Prints: ROUND NAME WALL_S USER_S SYS_S VOLUNTARY INVOLUNTARY MAXRSS_KB
// Usage: rounds CASES ROUNDS
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kMaxCases = 32, kMaxArgs = 64 };

struct bench_case {
  char* name;
  int pty;
  char* dir;
  char* out;
  char* prepare;
  char* args[kMaxArgs + 1];
  int arg_count;
};

static struct bench_case cases[kMaxCases];
static int case_count;

static void die(const char* what) {
  fprintf(stderr, "rounds: %s: %s\n", what, strerror(errno));
  exit(125);
}

static char* field(char* text) { return strcmp(text, "-") == 0 ? NULL : text; }

static void read_cases(const char* path) {
  FILE* file = fopen(path, "r");
  if (file == NULL) die(path);
  static char lines[kMaxCases][8192];
  while (case_count < kMaxCases &&
         fgets(lines[case_count], sizeof lines[case_count], file) != NULL) {
    char* line = lines[case_count];
    line[strcspn(line, "\n")] = 0;
    if (line[0] == 0) continue;
    struct bench_case* c = &cases[case_count++];
    char* fields[kMaxArgs + 5];
    int n = 0;
    for (char* f = strtok(line, "\t"); f != NULL && n < kMaxArgs + 5;
         f = strtok(NULL, "\t")) {
      fields[n++] = f;
    }
    if (n < 6) {
      fprintf(stderr,
              "rounds: %s: a case needs NAME MODE DIR OUT PREPARE ARG\n", path);
      exit(125);
    }
    c->name = fields[0];
    c->pty = strcmp(fields[1], "pty") == 0;
    c->dir = field(fields[2]);
    c->out = field(fields[3]);
    c->prepare = field(fields[4]);
    for (int i = 5; i < n; ++i) c->args[c->arg_count++] = fields[i];
  }
  fclose(file);
}

static int pidfd_of(pid_t pid) { return (int)syscall(SYS_pidfd_open, pid, 0); }

// Runs |argv| and waits for it; adds its usage to |total|. Returns its
// status.
static int run(const struct bench_case* c, char** argv, struct rusage* total) {
  int master = -1;
  const char* slave_name = NULL;
  if (c->pty) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        (slave_name = ptsname(master)) == NULL) {
      die("posix_openpt");
    }
  }
  pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    if (c->dir != NULL && chdir(c->dir) != 0) die(c->dir);
    int in;
    if (c->pty) {
      if (setsid() < 0 || (in = open(slave_name, O_RDWR)) < 0 ||
          ioctl(in, TIOCSCTTY, 0) != 0) {
        die("terminal");
      }
      dup2(in, STDERR_FILENO);
    } else {
      in = open("/dev/null", O_RDONLY);
    }
    int out = c->out != NULL ? open(c->out, O_WRONLY | O_CREAT | O_TRUNC, 0644)
              : c->pty       ? dup(in)
                             : open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0) die(c->out != NULL ? c->out : "/dev/null");
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    if (in > STDERR_FILENO) close(in);
    if (out > STDERR_FILENO) close(out);
    execvp(argv[0], argv);
    die(argv[0]);
  }
  if (c->pty) {
    // Drops what the program writes to its terminal until it ends.
    int pidfd = pidfd_of(pid);
    if (pidfd < 0) die("pidfd_open");
    struct pollfd watch[2] = {{pidfd, POLLIN, 0}, {master, POLLIN, 0}};
    for (;;) {
      if (poll(watch, 2, -1) < 0 && errno != EINTR) die("poll");
      if (watch[0].revents != 0) break;
      char buffer[4096];
      if ((watch[1].revents & POLLIN) != 0 &&
          read(master, buffer, sizeof buffer) < 0 && errno != EIO) {
        die("read the terminal");
      }
      if ((watch[1].revents & (POLLHUP | POLLERR)) != 0) watch[1].fd = -1;
    }
    close(pidfd);
  }
  int status;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) die("wait4");
  if (master >= 0) close(master);
  total->ru_utime.tv_sec += usage.ru_utime.tv_sec;
  total->ru_utime.tv_usec += usage.ru_utime.tv_usec;
  total->ru_stime.tv_sec += usage.ru_stime.tv_sec;
  total->ru_stime.tv_usec += usage.ru_stime.tv_usec;
  total->ru_nvcsw += usage.ru_nvcsw;
  total->ru_nivcsw += usage.ru_nivcsw;
  if (usage.ru_maxrss > total->ru_maxrss) total->ru_maxrss = usage.ru_maxrss;
  return status;
}

static void prepare(const struct bench_case* c) {
  if (c->prepare == NULL) return;
  pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", c->prepare, (char*)NULL);
    die("/bin/sh");
  }
  int status;
  if (waitpid(pid, &status, 0) != pid || status != 0) {
    fprintf(stderr, "rounds: %s: preparing failed: %s\n", c->name, c->prepare);
    exit(1);
  }
}

static double seconds(struct timeval t) {
  return (double)t.tv_sec + (double)t.tv_usec / 1e6;
}

static void time_case(int round, const struct bench_case* c) {
  prepare(c);
  struct rusage total;
  memset(&total, 0, sizeof total);
  struct timespec start;
  struct timespec end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (int first = 0; first < c->arg_count;) {
    int last = first;
    while (last < c->arg_count && strcmp(c->args[last], "&&") != 0) ++last;
    char* argv[kMaxArgs + 1];
    int n = 0;
    for (int i = first; i < last; ++i) argv[n++] = c->args[i];
    argv[n] = NULL;
    int status = run(c, argv, &total);
    if (status != 0) {
      fprintf(stderr, "rounds: %s: %s ended with status %d\n", c->name, argv[0],
              WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
      exit(1);
    }
    first = last + 1;
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  double wall = (double)(end.tv_sec - start.tv_sec) +
                (double)(end.tv_nsec - start.tv_nsec) / 1e9;
  printf("%d %s %.6f %.6f %.6f %ld %ld %ld\n", round, c->name, wall,
         seconds(total.ru_utime), seconds(total.ru_stime), total.ru_nvcsw,
         total.ru_nivcsw, total.ru_maxrss);
  fflush(stdout);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: rounds CASES ROUNDS\n");
    return 125;
  }
  read_cases(argv[1]);
  int rounds = atoi(argv[2]);
  signal(SIGPIPE, SIG_IGN);
  for (int round = 0; round < rounds; ++round) {
    for (int i = 0; i < case_count; ++i) {
      time_case(round, &cases[(round + i) % case_count]);
    }
  }
  return 0;
}
