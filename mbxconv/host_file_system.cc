// The machine's file system, by plain POSIX calls on descriptors.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "mbxconv/file_system.h"

namespace mbx {

namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  int close() {
    int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

int error_of(int result) { return result == 0 ? 0 : errno; }

class HostFile final : public File {
 public:
  explicit HostFile(int fd) : fd_(fd) {}

  int read(std::span<std::uint8_t> buffer, std::size_t& got) override {
    ssize_t n;
    do {
      n = ::read(fd_.get(), buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno;
    got = static_cast<std::size_t>(n);
    return 0;
  }

  int write(std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return 0;
  }

  int seek(std::uint64_t offset) override {
    return lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0 ? errno
                                                                      : 0;
  }

  int truncate(std::uint64_t size) override {
    auto end = static_cast<off_t>(size);
    if (ftruncate(fd_.get(), end) != 0) return errno;
    return lseek(fd_.get(), end, SEEK_SET) < 0 ? errno : 0;
  }

  int sync() override { return error_of(fsync(fd_.get())); }

  int size(std::uint64_t& bytes) override {
    struct stat st;
    if (fstat(fd_.get(), &st) != 0) return errno;
    bytes = static_cast<std::uint64_t>(st.st_size);
    return 0;
  }

  int owner(Owner& owner) override {
    struct stat st;
    if (fstat(fd_.get(), &st) != 0) return errno;
    owner = {st.st_uid, st.st_gid, st.st_mode & 07777};
    return 0;
  }

  int set_owner(uid_t uid, gid_t gid) override {
    return error_of(fchown(fd_.get(), uid, gid));
  }

  int set_mode(mode_t mode) override {
    return error_of(fchmod(fd_.get(), mode));
  }

  int attributes(Attributes& attributes) override {
    attributes.clear();
    std::string names;
    int error = read_sized(names, [this](char* buffer, std::size_t size) {
      return flistxattr(fd_.get(), buffer, size);
    });
    // A file system without attributes has none to keep.
    if (error == ENOTSUP) return 0;
    if (error != 0) return error;
    for (std::size_t at = 0; at < names.size();) {
      std::string name = names.c_str() + at;
      at += name.size() + 1;
      std::string value;
      error = read_sized(value, [&](char* buffer, std::size_t size) {
        return fgetxattr(fd_.get(), name.c_str(), buffer, size);
      });
      // Gone since it was listed.
      if (error == ENODATA) continue;
      if (error != 0) return error;
      attributes[name] = value;
    }
    return 0;
  }

  int set_attribute(const std::string& name,
                    const std::string& value) override {
    return error_of(
        fsetxattr(fd_.get(), name.c_str(), value.data(), value.size(), 0));
  }

  int remove_attribute(const std::string& name) override {
    return error_of(fremovexattr(fd_.get(), name.c_str()));
  }

  int close() override { return fd_.close(); }

 private:
  // Fills |bytes| by |get|, which returns the size it would fill when
  // called with no buffer, as the *xattr calls do; again if it grew.
  template <typename Get>
  static int read_sized(std::string& bytes, Get get) {
    for (;;) {
      ssize_t size = get(nullptr, 0);
      if (size < 0) return errno;
      bytes.resize(static_cast<std::size_t>(size));
      ssize_t got = get(bytes.data(), bytes.size());
      if (got >= 0) {
        bytes.resize(static_cast<std::size_t>(got));
        return 0;
      }
      if (errno != ERANGE) return errno;
    }
  }

  Descriptor fd_;
};

class HostLock final : public Lock {
 public:
  explicit HostLock(int fd) : fd_(fd) {}

 private:
  Descriptor fd_;
};

int open_directory(const std::string& dir) {
  return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

class HostFileSystem final : public FileSystem {
 public:
  int open(const std::string& path, OpenMode mode,
           std::unique_ptr<File>& file) override {
    int flags = O_CLOEXEC;
    switch (mode) {
      case OpenMode::kRead:
        flags |= O_RDONLY;
        break;
      case OpenMode::kReadWrite:
        flags |= O_RDWR;
        break;
      case OpenMode::kCreate:
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
        break;
      case OpenMode::kHold:
        flags |= O_PATH;
        break;
    }
    int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) return errno;
    file = std::make_unique<HostFile>(fd);
    return 0;
  }

  int list(const std::string& dir,
           const std::function<void(std::string_view)>& each) override {
    DIR* stream = opendir(dir.c_str());
    if (stream == nullptr) return errno;
    int error = 0;
    for (;;) {
      errno = 0;
      dirent* entry = readdir(stream);
      if (entry == nullptr) {
        error = errno;
        break;
      }
      std::string_view name = entry->d_name;
      if (name != "." && name != "..") each(name);
    }
    closedir(stream);
    return error;
  }

  int file_status(const std::string& path, FileStatus& status) override {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return errno;
    status.size = static_cast<std::uint64_t>(st.st_size);
    status.owner = {st.st_uid, st.st_gid, st.st_mode & 07777};
    return 0;
  }

  Runner runner() override {
    Runner runner{geteuid(), {getegid()}};
    int count = getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(count, 0)));
    count = getgroups(count, groups.data());
    // Without the other groups the runner keeps only the files of its own
    // group, and refuses the rest.
    if (count > 0) {
      runner.groups.insert(runner.groups.end(), groups.begin(),
                           groups.begin() + count);
    }
    return runner;
  }

  int rename(const std::string& from, const std::string& to) override {
    return error_of(std::rename(from.c_str(), to.c_str()));
  }

  int remove(const std::string& path) override {
    return error_of(unlink(path.c_str()));
  }

  int sync_directory(const std::string& dir) override {
    Descriptor fd(open_directory(dir));
    if (fd.get() < 0) return errno;
    if (fsync(fd.get()) != 0) return errno;
    return fd.close();
  }

  int sync_file_system(const std::string& path) override {
    Descriptor fd(open_directory(path));
    if (fd.get() < 0) return errno;
    if (syncfs(fd.get()) != 0) return errno;
    return fd.close();
  }

  int lock(const std::string& dir, std::unique_ptr<Lock>& lock) override {
    int fd = open_directory(dir);
    if (fd < 0) return errno;
    // flock belongs to the open file: the system drops it when the process
    // ends, however it ends, and the store keeps no trace of it.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int error = errno;
      ::close(fd);
      return error;
    }
    lock = std::make_unique<HostLock>(fd);
    return 0;
  }

  int room(const std::string& path, Room& room) override {
    struct statvfs st;
    struct stat where;
    if (statvfs(path.c_str(), &st) != 0 || stat(path.c_str(), &where) != 0) {
      return errno;
    }
    room.block_size = st.f_frsize;
    room.available = std::uint64_t{st.f_bavail} * st.f_frsize;
    room.device = where.st_dev;
    return 0;
  }
};

}  // namespace

FileSystem& host_file_system() {
  static HostFileSystem fs;
  return fs;
}

}  // namespace mbx
