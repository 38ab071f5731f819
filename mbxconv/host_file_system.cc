// The machine's file system, by plain POSIX calls on descriptors.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <sstream>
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
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  int close() {
    int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

int error_of(int result) { return result == 0 ? 0 : errno; }

// Where a call finds a path: from a pinned directory, by the rest of the
// path, or from the working directory, by the whole path.
struct At {
  std::shared_ptr<const Descriptor> dir;  // none: the working directory
  std::string name;

  int fd() const { return dir ? dir->get() : AT_FDCWD; }
  const char* path() const { return name.c_str(); }
};

// The pinned directories, by the paths that resolve from them. A call
// holds the descriptor it resolved from, so that a pin let go meanwhile
// leaves it open until the call is done.
class PinTable {
 public:
  At resolve(const std::string& path) const {
    std::shared_lock hold(mutex_);
    const Entry* best = nullptr;
    for (const Entry& entry : entries_) {
      const std::string& pinned = entry.path;
      bool under = path == pinned ||
                   (path.size() > pinned.size() && path.starts_with(pinned) &&
                    path[pinned.size()] == '/');
      if (under && (best == nullptr || pinned.size() >= best->path.size())) {
        best = &entry;
      }
    }
    if (best == nullptr) return {nullptr, path};
    if (path.size() == best->path.size()) return {best->dir, "."};
    return {best->dir, path.substr(best->path.size() + 1)};
  }

  void add(const std::string& path, std::shared_ptr<const Descriptor> dir) {
    std::unique_lock hold(mutex_);
    entries_.push_back({path, std::move(dir)});
  }

  void remove(const Descriptor* dir) {
    std::unique_lock hold(mutex_);
    std::erase_if(entries_,
                  [dir](const Entry& entry) { return entry.dir.get() == dir; });
  }

 private:
  struct Entry {
    std::string path;
    std::shared_ptr<const Descriptor> dir;
  };
  mutable std::shared_mutex mutex_;
  std::vector<Entry> entries_;
};

class HostPin final : public Pin {
 public:
  HostPin(PinTable& table, const std::string& path, int fd)
      : table_(table), dir_(std::make_shared<const Descriptor>(fd)) {
    table_.add(path, dir_);
  }
  ~HostPin() override { table_.remove(dir_.get()); }

 private:
  PinTable& table_;
  std::shared_ptr<const Descriptor> dir_;
};

constexpr int kDirectoryFlags =
    O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

FileKind kind_of(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFDIR:
      return FileKind::kDirectory;
    case S_IFIFO:
      return FileKind::kFifo;
    case S_IFCHR:
      return FileKind::kCharacterDevice;
    case S_IFBLK:
      return FileKind::kBlockDevice;
    case S_IFSOCK:
      return FileKind::kSocket;
    case S_IFLNK:
      return FileKind::kSymbolicLink;
    default:
      return FileKind::kRegular;
  }
}

// Why the file of |st| may not be opened: not a regular file, or, for a
// file of the run's own, one with other names.
int unusable(const struct stat& st, bool own) {
  if (int error = kind_error(kind_of(st.st_mode))) return error;
  return own && st.st_nlink > 1 ? kOtherNames : 0;
}

// Opens the regular file at |path| with |flags|. Its kind is looked at
// first, so that a FIFO or a device is not even opened (opening some
// devices does something), and again on the descriptor, for a name
// changed in between; O_NONBLOCK keeps that open from waiting. |own|: a
// symbolic link at |at| is refused, not followed. |st| is the descriptor's.
int open_regular(const At& at, int flags, bool own, int& fd, struct stat& st) {
  if (fstatat(at.fd(), at.path(), &st, own ? AT_SYMLINK_NOFOLLOW : 0) != 0) {
    return errno;
  }
  if (int error = unusable(st, own)) return error;
  flags |= O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (own ? O_NOFOLLOW : 0);
  Descriptor opened(::openat(at.fd(), at.path(), flags));
  if (opened.get() < 0) {
    return own && errno == ELOOP ? kind_error(FileKind::kSymbolicLink) : errno;
  }
  if (fstat(opened.get(), &st) != 0) return errno;
  if (int error = unusable(st, own)) return error;
  fd = opened.release();
  return 0;
}

// A new file, never one that has the name already, nor through a link.
int create_exclusive(const At& at) {
  return ::openat(at.fd(), at.path(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

Owner owner_of(const struct stat& st) {
  return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

class HostFile final : public File {
 public:
  explicit HostFile(int fd) : fd_(fd) {}
  // A file opened with |st|, whose reads end at |end| bytes.
  HostFile(int fd, const struct stat& st, std::optional<std::uint64_t> end)
      : fd_(fd), end_(end), owner_(owner_of(st)) {}

  int read(std::span<std::uint8_t> buffer, std::size_t& got) override {
    if (end_) {
      std::uint64_t left = position_ < *end_ ? *end_ - position_ : 0;
      buffer = buffer.first(static_cast<std::size_t>(
          std::min<std::uint64_t>(buffer.size(), left)));
      if (buffer.empty()) {
        got = 0;
        return 0;
      }
    }
    ssize_t n;
    do {
      n = ::read(fd_.get(), buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno;
    got = static_cast<std::size_t>(n);
    position_ += got;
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
    if (lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
      return errno;
    }
    position_ = offset;
    return 0;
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
    if (!owner_) {
      struct stat st;
      if (fstat(fd_.get(), &st) != 0) return errno;
      owner_ = owner_of(st);
    }
    owner = *owner_;
    return 0;
  }

  int set_owner(uid_t uid, gid_t gid) override {
    owner_.reset();
    return error_of(fchown(fd_.get(), uid, gid));
  }

  int set_mode(mode_t mode) override {
    owner_.reset();
    return error_of(fchmod(fd_.get(), mode));
  }

  int allocate(std::uint64_t size) override {
    // fallocate(2), not posix_fallocate(3), whose fallback writes a byte
    // per block and so leaves an NFS server's file sparse.
    if (fallocate(fd_.get(), 0, 0, static_cast<off_t>(size)) == 0) return 0;
    if (errno != EOPNOTSUPP) return errno;
    // Where the file system cannot allocate (NFS before 4.2), writing
    // the room and syncing it makes the server answer for it.
    static constexpr std::uint8_t kZeros[65536] = {};
    if (lseek(fd_.get(), 0, SEEK_SET) < 0) return errno;
    for (std::uint64_t left = size; left > 0;) {
      std::size_t n = static_cast<std::size_t>(
          std::min<std::uint64_t>(left, sizeof kZeros));
      if (int error = write({kZeros, n})) return error;
      left -= n;
    }
    return sync();
  }

  int allocated(std::uint64_t& bytes) override {
    struct stat st;
    if (fstat(fd_.get(), &st) != 0) return errno;
    // st_blocks counts units of 512 bytes whatever the file system.
    bytes = static_cast<std::uint64_t>(st.st_blocks) * 512;
    return 0;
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
  // Fills |bytes| by |get|, which fails with ERANGE when the buffer is too
  // small and returns the size it would fill when called with no buffer, as
  // the *xattr calls do. Most lists and values fit a first buffer, which
  // saves asking for the size.
  template <typename Get>
  static int read_sized(std::string& bytes, Get get) {
    constexpr std::size_t kFirstBuffer = 1024;
    bytes.resize(kFirstBuffer);
    for (;;) {
      ssize_t got = get(bytes.data(), bytes.size());
      if (got >= 0) {
        bytes.resize(static_cast<std::size_t>(got));
        return 0;
      }
      if (errno != ERANGE) return errno;
      // Again if it grew since; never with no room, which would ask for
      // the size instead of reading.
      ssize_t size = get(nullptr, 0);
      if (size < 0) return errno;
      bytes.resize(std::max<std::size_t>(static_cast<std::size_t>(size), 1));
    }
  }

  Descriptor fd_;
  // Where reads end, for a file opened to read; only read() and seek()
  // move such a file's position.
  std::optional<std::uint64_t> end_;
  std::uint64_t position_ = 0;
  // As opened or last asked; a change made through this file forgets it.
  std::optional<Owner> owner_;
};

class HostLock final : public Lock {
 public:
  // Reads of the file end at |end| bytes, as a file opened kRead.
  HostLock(int fd, const struct stat& st)
      : file_(fd, st, static_cast<std::uint64_t>(st.st_size)) {}

  File& file() override { return file_; }

 private:
  HostFile file_;
};

int open_directory(const At& at) {
  return ::openat(at.fd(), at.path(), kDirectoryFlags);
}

// statfs(2) f_type of the file systems whose names matter here.
constexpr long kNfsMagic = 0x6969;
constexpr long kMsdosMagic = 0x4d44;
constexpr long kCifsMagic = 0xFF534D42;
constexpr long kSmb2Magic = 0xFE534D42;

// A FAT directory holds at most 65,536 entries of 32 bytes.
constexpr std::uint64_t kFatDirectoryEntries = 65536;

// The file system options of the mount that holds |dev|, as
// /proc/self/mountinfo lists them after the " - " field; empty when it
// cannot be told.
std::vector<std::string> mount_options(dev_t dev) {
  std::ifstream mountinfo("/proc/self/mountinfo");
  std::string wanted =
      std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  for (std::string line; std::getline(mountinfo, line);) {
    std::istringstream fields(line);
    std::string id, parent, numbers;
    fields >> id >> parent >> numbers;
    if (numbers != wanted) continue;
    std::size_t dash = line.find(" - ");
    if (dash == std::string::npos) return {};
    std::istringstream rest(line.substr(dash + 3));
    std::string type, source, options;
    rest >> type >> source >> options;
    std::vector<std::string> list;
    std::istringstream split(options);
    for (std::string option; std::getline(split, option, ',');) {
      list.push_back(option);
    }
    return list;
  }
  return {};
}

// Network file systems can be mounted to keep byte-range locks on the
// client: NFS's "nolock" (local_lock=all) or local_lock=posix, SMB's
// "nobrl". The lock then keeps out no other machine.
LockReach reach_of(int fd) {
  struct statfs fs;
  struct stat st;
  if (fstatfs(fd, &fs) != 0 || fstat(fd, &st) != 0) {
    return LockReach::kThisMachine;
  }
  if (fs.f_type != kNfsMagic && fs.f_type != kCifsMagic &&
      fs.f_type != kSmb2Magic) {
    return LockReach::kMachines;
  }
  for (const std::string& option : mount_options(st.st_dev)) {
    if (option == "local_lock=all" || option == "local_lock=posix" ||
        option == "nobrl") {
      return LockReach::kThisMachine;
    }
  }
  return LockReach::kMachines;
}

int lock_file(const At& at, bool shared, std::unique_ptr<Lock>& lock,
              LockReach& reach) {
  int fd = -1;
  struct stat st;
  if (int error = open_regular(at, shared ? O_RDONLY : O_RDWR, false, fd, st)) {
    return error;
  }
  Descriptor held(fd);
  // An open file description lock: NFS and SMB pass it to the server, so
  // that clients on other machines see it, it belongs to this descriptor
  // alone (closing another descriptor of the file keeps it), and the
  // system drops it when the process ends, however it ends. The store
  // keeps no trace of it.
  struct flock range = {};
  range.l_type = shared ? F_RDLCK : F_WRLCK;
  range.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &range) == 0) {
    reach = reach_of(fd);
  } else if (errno == EAGAIN || errno == EACCES) {
    return EWOULDBLOCK;
  } else if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP) {
    // The file system cannot lock a range (an NFS 3 server without
    // its lock manager): a lock for this machine is all there is.
    if (flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) return errno;
    reach = LockReach::kThisMachine;
  } else {
    return errno;
  }
  lock = std::make_unique<HostLock>(held.release(), st);
  return 0;
}

class HostFileSystem final : public FileSystem {
 public:
  int pin_directory(const std::string& path, PinnedDirectory& pinned) override {
    At at = pins_.resolve(path);
    // A name that is a link fails the first open, and is followed by the
    // second; one changed in between counts as a link all the same.
    bool through_link = false;
    int opened = ::openat(at.fd(), at.path(), kDirectoryFlags | O_NOFOLLOW);
    if (opened < 0 && (errno == ENOTDIR || errno == ELOOP)) {
      through_link = true;
      opened = ::openat(at.fd(), at.path(), kDirectoryFlags);
    }
    if (opened < 0) return errno;
    Descriptor fd(opened);
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return errno;
    pinned.owner = owner_of(st);
    pinned.through_link = through_link;
    pinned.default_acl =
        fgetxattr(fd.get(), "system.posix_acl_default", nullptr, 0) >= 0 ||
        (errno != ENODATA && errno != ENOTSUP);
    pinned.pin = std::make_unique<HostPin>(pins_, path, fd.release());
    return 0;
  }

  int open(const std::string& path, OpenMode mode,
           std::unique_ptr<File>& file) override {
    At at = pins_.resolve(path);
    int fd = -1;
    struct stat st;
    int error = 0;
    switch (mode) {
      case OpenMode::kRead:
      case OpenMode::kReadOwn:
        error = open_regular(at, O_RDONLY, mode == OpenMode::kReadOwn, fd, st);
        if (error == 0) {
          file = std::make_unique<HostFile>(
              fd, st, static_cast<std::uint64_t>(st.st_size));
        }
        return error;
      case OpenMode::kReadWrite:
        error = open_regular(at, O_RDWR, true, fd, st);
        if (error == 0) file = std::make_unique<HostFile>(fd, st, std::nullopt);
        return error;
      case OpenMode::kCreate:
        fd = create_exclusive(at);
        // Whatever has the name goes, the name itself, and the file is
        // created again; one planted again in between is refused.
        if (fd < 0 && errno == EEXIST) {
          if (unlinkat(at.fd(), at.path(), 0) != 0 && errno != ENOENT) {
            return errno;
          }
          fd = create_exclusive(at);
        }
        break;
      case OpenMode::kHold:
        fd = ::openat(at.fd(), at.path(), O_PATH | O_CLOEXEC);
        break;
    }
    if (error != 0) return error;
    if (fd < 0) return errno;
    file = std::make_unique<HostFile>(fd);
    return 0;
  }

  int list(const std::string& dir,
           const std::function<void(std::string_view)>& each) override {
    Descriptor fd(open_directory(pins_.resolve(dir)));
    if (fd.get() < 0) return errno;
    DIR* stream = fdopendir(fd.get());
    if (stream == nullptr) return errno;
    // The stream closes the descriptor.
    fd.release();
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
    At at = pins_.resolve(path);
    struct stat st;
    if (fstatat(at.fd(), at.path(), &st, 0) != 0) return errno;
    status.size = static_cast<std::uint64_t>(st.st_size);
    status.owner = owner_of(st);
    status.kind = kind_of(st.st_mode);
    return 0;
  }

  int name_kind(const std::string& path, FileKind& kind) override {
    At at = pins_.resolve(path);
    struct stat st;
    if (fstatat(at.fd(), at.path(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno;
    }
    kind = kind_of(st.st_mode);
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
    At old_name = pins_.resolve(from);
    At new_name = pins_.resolve(to);
    return error_of(renameat(old_name.fd(), old_name.path(), new_name.fd(),
                             new_name.path()));
  }

  int remove(const std::string& path) override {
    At at = pins_.resolve(path);
    return error_of(unlinkat(at.fd(), at.path(), 0));
  }

  int sync_directory(const std::string& dir) override {
    Descriptor fd(open_directory(pins_.resolve(dir)));
    if (fd.get() < 0) return errno;
    if (fsync(fd.get()) != 0) return errno;
    return fd.close();
  }

  int sync_file_system(const std::string& path) override {
    Descriptor fd(open_directory(pins_.resolve(path)));
    if (fd.get() < 0) return errno;
    if (syncfs(fd.get()) != 0) return errno;
    return fd.close();
  }

  int lock(const std::string& path, std::unique_ptr<Lock>& lock,
           LockReach& reach) override {
    return lock_file(pins_.resolve(path), false, lock, reach);
  }

  int lock_shared(const std::string& path, std::unique_ptr<Lock>& lock,
                  LockReach& reach) override {
    return lock_file(pins_.resolve(path), true, lock, reach);
  }

  int room(const std::string& path, Room& room) override {
    At at = pins_.resolve(path);
    Descriptor fd(::openat(at.fd(), at.path(), O_PATH | O_CLOEXEC));
    struct statvfs st;
    struct statfs fs;
    struct stat where;
    if (fd.get() < 0 || fstatvfs(fd.get(), &st) != 0 ||
        fstatfs(fd.get(), &fs) != 0 || fstat(fd.get(), &where) != 0) {
      return errno;
    }
    room.block_size = st.f_frsize;
    room.available = std::uint64_t{st.f_bavail} * st.f_frsize;
    room.device = where.st_dev;
    room.block_size_unknown = fs.f_type == kNfsMagic;
    room.directory_entries =
        fs.f_type == kMsdosMagic ? kFatDirectoryEntries : 0;
    return 0;
  }

  int may_write(const std::string& path) override {
    At at = pins_.resolve(path);
    struct stat st;
    if (fstatat(at.fd(), at.path(), &st, 0) != 0) return errno;
    int how = S_ISDIR(st.st_mode) ? W_OK | X_OK : W_OK;
    // As the effective user: what the run itself may do; EROFS included.
    return error_of(faccessat(at.fd(), at.path(), how, AT_EACCESS));
  }

 private:
  PinTable pins_;
};

}  // namespace

FileSystem& host_file_system() {
  static HostFileSystem fs;
  return fs;
}

}  // namespace mbx
