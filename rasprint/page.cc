#include "rasprint/page.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "rasprint/row_transform.h"
#include "rasprint/write_all.h"

namespace rasprint {

namespace {

constexpr char kStdinName[] = "-";

// How the page is read: from a regular file of known length, or as a
// stream (pipe, FIFO, terminal, socket) to its end.
enum class PageKind { kFile, kStream, kCharacterDevice, kBlockDevice };

PageKind kind_of_page(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return PageKind::kFile;  // read says why
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) {
    return PageKind::kStream;
  }
  if (S_ISCHR(info.st_mode)) {
    return isatty(fd) ? PageKind::kStream : PageKind::kCharacterDevice;
  }
  if (S_ISBLK(info.st_mode)) return PageKind::kBlockDevice;
  return PageKind::kFile;
}

std::uint64_t rows_of(std::uint64_t bytes) {
  return (bytes + kRowBytes - 1) / kRowBytes;  // a short last row is filled
}

// Reads up to |room|'s size, fewer only at end of file. Returns the count,
// or -1 with errno set.
ssize_t read_fully(int fd, std::span<std::uint8_t> room) {
  std::size_t done = 0;
  while (done < room.size()) {
    ssize_t n = ::read(fd, room.data() + done, room.size() - done);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;  // a stop signal is seen after the row
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

Step Page::failed(Action action, const char* path, int error) const {
  return Step::failed(action, path,
                      error == 0 ? Reason() : Reason::of_errno(error));
}

Step Page::open(const char* name, StreamWait& wait) {
  close();
  name_ = name;
  // Opened without waiting, so that a FIFO without a writer yet waits
  // below, where a key or a signal can stop the wait.
  const bool from_stdin = std::strcmp(name, kStdinName) == 0;
  fd_ = from_stdin ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                   : ::open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return failed(Action::kOpen, name, 0);
  const PageKind kind = kind_of_page(fd_);
  if (kind == PageKind::kCharacterDevice || kind == PageKind::kBlockDevice) {
    return Step::failed(
        Action::kRead, name,
        Reason::format(
            "a %s device, not a page",
            kind == PageKind::kCharacterDevice ? "character" : "block"));
  }
  stream_ = kind == PageKind::kStream;
  if (stream_) {
    if (!wait.wait_for(fd_)) return Step::stopped();
    // From here on reads wait for the writer's bytes.
    if (!from_stdin) fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    return {Step::Kind::kDone, kRowsUnknown};
  }
  // Standard input is read from where it stands, as a filter reads it.
  off_t start = lseek(fd_, 0, SEEK_CUR);
  off_t end = start < 0 ? -1 : lseek(fd_, 0, SEEK_END);
  if (end < 0 || lseek(fd_, start, SEEK_SET) != start) {
    return failed(Action::kRead, name, errno);
  }
  return {Step::Kind::kDone, rows_of(static_cast<std::uint64_t>(end - start))};
}

Step Page::read(std::span<std::uint8_t> room, StreamWait& wait) {
  if (!stream_) {
    ssize_t n = read_fully(fd_, room);
    if (n < 0) return failed(Action::kRead, name_, errno);
    return {Step::Kind::kDone, static_cast<std::uint64_t>(n)};
  }
  for (;;) {
    if (!wait.wait_for(fd_)) return Step::stopped();
    ssize_t n = ::read(fd_, room.data(), room.size());
    if (n >= 0) return {Step::Kind::kDone, static_cast<std::uint64_t>(n)};
    if (errno != EINTR && errno != EAGAIN) {
      return failed(Action::kRead, name_, errno);
    }
  }
}

Step Page::hold(StreamWait& wait) {
  // The file has no name: it goes when it is closed, however the run ends.
  held_in_ = std::getenv("TMPDIR");
  if (held_in_ == nullptr || *held_in_ == '\0') held_in_ = "/tmp";
  int held = ::open(held_in_, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (held < 0) return failed(Action::kOpen, held_in_, errno);
  std::uint64_t length = 0;
  Step step;
  while ((step = read(copied_, wait)).kind == Step::Kind::kDone &&
         step.count > 0) {
    length += step.count;
    if (int error = write_all(held, {copied_.data(), step.count}); error != 0) {
      step = failed(Action::kWriteTo, held_in_, error);
      break;
    }
  }
  if (step.kind == Step::Kind::kDone && lseek(held, 0, SEEK_SET) != 0) {
    step = failed(Action::kRead, held_in_, errno);
  }
  if (step.kind != Step::Kind::kDone) {
    ::close(held);
    return step;
  }
  close();
  fd_ = held;
  return {Step::Kind::kDone, rows_of(length)};
}

void Page::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  stream_ = false;
}

}  // namespace rasprint
