/*
 * Keeps a file system in memory for tests, so that a test can fail a chosen call, kill a run or
 * cut the power and look at what is left. Operations on paths and open files pass through
 * TestFileSystem::enter(), which counts them and may refuse them; after that they change the live
 * state and note the change as pending. A sync makes the live state durable, and restart()
 * rebuilds it from the durable state and some of the pending changes. Set-up methods such as put()
 * are not counted. The helpers rely on their callers to hold mutex_.
 */
#include "mbxconv/test_file_system.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "mbxconv/directory.h"

namespace mbx::test {

namespace {

// Writes are torn at multiples of this when the power goes.
constexpr std::uint64_t kPageSize = 4096;

// A write of |bytes| at |offset|, or a truncation to |offset| bytes.
struct Change {
  bool truncation;
  std::uint64_t offset;
  std::string bytes;
};

// A write past the end fills the gap with zero bytes: 2 bytes at offset 5 of a 3-byte file make it
// 7 bytes long, with bytes 3 and 4 zero.
void apply_change(const Change& change, std::string& data) {
  if (change.truncation) {
    data.resize(change.offset);
    return;
  }
  std::uint64_t end = change.offset + change.bytes.size();
  if (data.size() < end) data.resize(end);
  data.replace(change.offset, change.bytes.size(), change.bytes);
}

// A write split where it crosses a page boundary: the pieces a power cut
// may keep or lose one by one.
void add_pieces(const Change& change, std::vector<Change>& pieces) {
  // A truncation has no bytes to split, so it is kept or lost whole.
  if (change.truncation) {
    pieces.push_back(change);
    return;
  }
  std::size_t done = 0;
  while (done < change.bytes.size()) {
    std::uint64_t at = change.offset + done;
    // Each piece ends at the next page boundary or with the write. 6000 bytes at offset 3000
    // become 1096 at 3000, 4096 at 4096 and 808 at 8192.
    std::size_t length = std::min<std::size_t>(change.bytes.size() - done,
                                               kPageSize - at % kPageSize);
    pieces.push_back({false, at, change.bytes.substr(done, length)});
    done += length;
  }
}

}  // namespace

// What a name leads to. |data| is what reads see, |durable| what a power cut cannot take, and
// |changes| the steps from the second to the first, in order. Content must therefore change
// through change(), or restart() would not know of it.
struct TestFileSystem::Inode {
  std::string data;
  std::string durable;
  std::vector<Change> changes;
  // Owner, mode, allocation and attributes have no durable copy: they take effect at once and
  // survive a restart without a sync.
  Owner owner;
  // Room given by File::allocate.
  std::uint64_t allocated = 0;
  Attributes attributes;
  // What else than a regular file it is; a symbolic link names |target|.
  FileKind kind = FileKind::kRegular;
  std::string target;

  void change(Change change) {
    apply_change(change, data);
    changes.push_back(std::move(change));
  }
  void sync() {
    durable = data;
    changes.clear();
  }
};

// The names in one directory, treated like the bytes of a file: |operations| holds, in order, what
// was done to |entries| since |durable| was last brought level. Syncing a file does not sync its
// name, nor the other way round.
struct TestFileSystem::Directory {
  enum class Kind { kLink, kUnlink, kRename };
  struct Operation {
    Kind kind;
    std::string name;
    std::string to;  // kRename
    // Set for a link or rename; null for an unlink, which needs the name alone.
    std::shared_ptr<Inode> inode;
  };
  using Entries = std::map<std::string, std::shared_ptr<Inode>>;

  Entries entries;
  Entries durable;
  std::vector<Operation> operations;
  // Subdirectories have no inode and are never pending, so a restart keeps them.
  std::set<std::string> subdirectories;
  std::string default_acl;

  static void apply(const Operation& operation, Entries& to) {
    switch (operation.kind) {
      case Kind::kLink:
        to[operation.name] = operation.inode;
        break;
      case Kind::kUnlink:
        to.erase(operation.name);
        break;
      // One operation for both names, so a power cut leaves either the old name or the new one,
      // and never both or neither.
      case Kind::kRename:
        to[operation.to] = operation.inode;
        to.erase(operation.name);
        break;
    }
  }
  void operate(Operation operation) {
    apply(operation, entries);
    operations.push_back(std::move(operation));
  }
  void sync() {
    durable = entries;
    operations.clear();
  }
};

// An open file: a position and a mode over a shared inode. It holds the inode and not the name, so
// it goes on working after the name is removed or given to another file. Each method calls enter()
// before it touches anything, so a refused call changes nothing.
class TestFile final : public File {
 public:
  TestFile(TestFileSystem& fs, std::shared_ptr<TestFileSystem::Inode> inode,
           std::string path, OpenMode mode)
      : fs_(fs),
        inode_(std::move(inode)),
        path_(std::move(path)),
        mode_(mode),
        // Reads end where the file ended when it was opened to read.
        end_(mode == OpenMode::kRead || mode == OpenMode::kReadOwn
                 ? inode_->data.size()
                 : std::string::npos) {}

  int read(std::span<std::uint8_t> buffer, std::size_t& got) override {
    std::lock_guard hold(fs_.mutex_);
    if (int error = enter("read", OpenMode::kRead, OpenMode::kReadOwn,
                          OpenMode::kReadWrite)) {
      return error;
    }
    // The file may have shrunk since it was opened, so the smaller end counts. A file open in
    // kReadWrite has no fixed end and reads what was appended later.
    const std::size_t end = std::min(inode_->data.size(), end_);
    const std::string& data = inode_->data;
    got = position_ >= end
              ? 0
              : std::min<std::size_t>(buffer.size(), end - position_);
    // An empty span may have a null pointer, which memcpy must not get even for 0 bytes.
    if (got > 0) std::memcpy(buffer.data(), data.data() + position_, got);
    position_ += got;
    return 0;
  }

  int write(std::span<const std::uint8_t> bytes) override {
    std::lock_guard hold(fs_.mutex_);
    if (int error = enter("write", OpenMode::kCreate, OpenMode::kReadWrite)) {
      return error;
    }
    inode_->change({false, position_, std::string(bytes.begin(), bytes.end())});
    position_ += bytes.size();
    return 0;
  }

  int seek(std::uint64_t offset) override {
    std::lock_guard hold(fs_.mutex_);
    if (int error = enter("seek")) return error;
    // Any offset is taken. Past the end, a read gets 0 bytes and a write fills the gap with zeros.
    position_ = offset;
    return 0;
  }

  int truncate(std::uint64_t size) override {
    std::lock_guard hold(fs_.mutex_);
    if (int error =
            enter("truncate", OpenMode::kCreate, OpenMode::kReadWrite)) {
      return error;
    }
    inode_->change({true, size, {}});
    // Unlike ftruncate, this moves the position too, so that the next write appends at the new
    // end.
    position_ = size;
    return 0;
  }

  int sync() override {
    std::lock_guard hold(fs_.mutex_);
    if (int error = enter("sync")) return error;
    inode_->sync();
    return 0;
  }

  int size(std::uint64_t& bytes) override {
    std::lock_guard hold(fs_.mutex_);
    if (int error = enter("size")) return error;
    bytes = inode_->data.size();
    return 0;
  }

  int owner(Owner& owner) override {
    std::lock_guard hold(fs_.mutex_);
    if (int error = enter("owner")) return error;
    owner = inode_->owner;
    return 0;
  }

  int set_owner(uid_t uid, gid_t gid) override {
    std::lock_guard hold(fs_.mutex_);
    if (int error = enter("set_owner")) return error;
    const Owner& runner = fs_.runner_;
    const std::vector<gid_t>& more = fs_.more_groups_;
    bool in_group = gid == runner.gid ||
                    std::find(more.begin(), more.end(), gid) != more.end();
    // Root may set any owner. Others must name the present owner and a group of their own, so they
    // can change the group at most.
    if (runner.uid != 0 && (uid != inode_->owner.uid || !in_group)) {
      return EPERM;
    }
    inode_->owner.uid = uid;
    inode_->owner.gid = gid;
    return 0;
  }

  int set_mode(mode_t mode) override {
    std::lock_guard hold(fs_.mutex_);
    if (int error = enter("set_mode")) return error;
    inode_->owner.mode = mode & 07777;
    return 0;
  }

  int allocate(std::uint64_t size) override {
    std::lock_guard hold(fs_.mutex_);
    if (int error =
            enter("allocate", OpenMode::kCreate, OpenMode::kReadWrite)) {
      return error;
    }
    // Its own earlier allocation is left out, because the new size replaces it and does not add to
    // it.
    std::uint64_t others = fs_.allocated_but(inode_.get());
    if (others + size > fs_.quota_) return EDQUOT;
    inode_->allocated = size;
    return 0;
  }

  int allocated(std::uint64_t& bytes) override {
    std::lock_guard hold(fs_.mutex_);
    if (int error = enter("allocated")) return error;
    std::uint64_t unit = fs_.allocation_unit_;
    std::uint64_t size =
        std::max<std::uint64_t>(inode_->data.size(), inode_->allocated);
    // Rounds up to whole units: with a unit of 4096, 5000 bytes take 8192, and an empty file
    // without an allocation takes 0.
    bytes = (size + unit - 1) / unit * unit;
    return 0;
  }

  int attributes(Attributes& attributes) override {
    std::lock_guard hold(fs_.mutex_);
    if (int error = enter("attributes")) return error;
    attributes = inode_->attributes;
    return 0;
  }

  int set_attribute(const std::string& name,
                    const std::string& value) override {
    std::lock_guard hold(fs_.mutex_);
    if (int error = enter("set_attribute")) return error;
    // Without root some attributes of a file can be copied while others meet EPERM.
    if (fs_.runner_.uid != 0 &&
        (name.starts_with("trusted.") || name.starts_with("security."))) {
      return EPERM;
    }
    inode_->attributes[name] = value;
    return 0;
  }

  int remove_attribute(const std::string& name) override {
    std::lock_guard hold(fs_.mutex_);
    if (int error = enter("remove_attribute")) return error;
    return inode_->attributes.erase(name) == 1 ? 0 : ENODATA;
  }

  int close() override {
    std::lock_guard hold(fs_.mutex_);
    // The log tells the closing of a held file from other closes. A refused close leaves the file
    // open, so it can be tried again; after one that succeeds, each further call gets EBADF.
    // Closing syncs nothing.
    if (int error = enter(mode_ == OpenMode::kHold ? "close held" : "close")) {
      return error;
    }
    closed_ = true;
    return 0;
  }

 private:
  // Counts the call; it is refused unless the file was opened in one of
  // |modes| (any mode when none are given).
  template <typename... Modes>
  int enter(const char* call, Modes... modes) {
    // Counted and logged before the checks below, so a call refused for its mode has a number too.
    if (int error = fs_.enter(call, path_)) return error;
    if (closed_) return EBADF;
    // The fold over no modes is true, so without the size test a call that allows every mode would
    // be refused.
    if (sizeof...(modes) > 0 && ((mode_ != modes) && ...)) return EBADF;
    return 0;
  }

  TestFileSystem& fs_;
  std::shared_ptr<TestFileSystem::Inode> inode_;
  std::string path_;
  OpenMode mode_;
  // Stays below inode_, whose size the constructor reads to set it.
  std::size_t end_;
  std::uint64_t position_ = 0;
  bool closed_ = false;
};

// Holds the lock through a file of its own, as a descriptor holds a lock.
class TestLock final : public Lock {
 public:
  TestLock(TestFileSystem& fs, std::shared_ptr<TestFileSystem::Inode> inode,
           std::string path, bool shared)
      : fs_(fs),
        path_(std::move(path)),
        shared_(shared),
        file_(fs, std::move(inode), path_,
              shared ? OpenMode::kRead : OpenMode::kReadWrite) {}
  ~TestLock() override {
    std::lock_guard hold(fs_.mutex_);
    // Not a counted call, so a lock goes even after the power cut.
    if (!shared_) {
      fs_.locked_.erase(path_);
    } else if (auto found = fs_.shared_locked_.find(path_);
               found != fs_.shared_locked_.end()) {
      // Erasing by iterator takes out this holder alone and leaves other shared locks on the path.
      // The path may be missing, since a restart clears the set while the lock object still lives.
      fs_.shared_locked_.erase(found);
    }
  }

  File& file() override { return file_; }

 private:
  TestFileSystem& fs_;
  std::string path_;
  bool shared_;
  // Stays below path_, from which it is built. It is made straight from the inode, because open()
  // refuses a path that is locked.
  TestFile file_;
};

// GoogleTest finds this by argument-dependent lookup and calls it to show a value when a
// comparison fails.
void PrintTo(const StoredFile& file, std::ostream* out) {
  *out << "owner " << file.owner.uid << ":" << file.owner.gid << " mode 0"
       << std::oct << file.owner.mode << std::dec << ", ";
  for (const auto& [name, value] : file.attributes) {
    *out << name << " (" << value.size() << " bytes), ";
  }
  *out << file.bytes.size() << " bytes \"";
  // At most 80 bytes are shown. Those outside printable ASCII appear in hexadecimal, masked to 8
  // bits since a negative char would otherwise print with its sign extended.
  for (char c : file.bytes.substr(0, 80)) {
    if (c >= ' ' && c <= '~') {
      *out << c;
    } else {
      *out << "\\x" << std::hex << (static_cast<unsigned>(c) & 0xFF)
           << std::dec;
    }
  }
  *out << (file.bytes.size() > 80 ? "...\"" : "\"");
}

// Defaulted here, where Directory is complete: directories_ owns its values, and destroying them
// needs the full type.
TestFileSystem::TestFileSystem() = default;
TestFileSystem::~TestFileSystem() = default;

// Make a parent before its children: a directory whose parent is not there yet is usable by its
// path but appears in no listing. Making a path again replaces it with an empty directory.
void TestFileSystem::make_dir(const std::string& path) {
  std::lock_guard hold(mutex_);
  directories_[path] = std::make_unique<Directory>();
  std::string name;
  if (Directory* parent = directory_of(path, name)) {
    parent->subdirectories.insert(name);
  }
}

// The file is durable from the start, as if it had been there long before the run. Nothing happens
// when its directory was not made.
void TestFileSystem::put(const std::string& path, const std::string& bytes,
                         Owner owner, const Attributes& attributes) {
  std::lock_guard hold(mutex_);
  std::string name;
  Directory* dir = directory_of(path, name);
  if (dir == nullptr) return;
  auto inode = std::make_shared<Inode>();
  inode->data = inode->durable = bytes;
  inode->owner = owner;
  inode->attributes = attributes;
  dir->entries[name] = dir->durable[name] = inode;
}

void TestFileSystem::put_link(const std::string& path,
                              const std::string& target) {
  std::lock_guard hold(mutex_);
  std::string name;
  Directory* dir = directory_of(path, name);
  if (dir == nullptr) return;
  auto inode = std::make_shared<Inode>();
  inode->kind = FileKind::kSymbolicLink;
  inode->target = target;
  dir->entries[name] = dir->durable[name] = inode;
}

void TestFileSystem::put_special(const std::string& path, FileKind kind,
                                 Owner owner) {
  std::lock_guard hold(mutex_);
  std::string name;
  Directory* dir = directory_of(path, name);
  if (dir == nullptr) return;
  // The old entry goes first, since a directory is kept in |subdirectories| and the name would
  // otherwise stand in both.
  dir->entries.erase(name);
  dir->durable.erase(name);
  if (kind == FileKind::kDirectory) {
    directories_[path] = std::make_unique<Directory>();
    dir->subdirectories.insert(name);
    return;
  }
  auto inode = std::make_shared<Inode>();
  inode->kind = kind;
  inode->owner = owner;
  dir->entries[name] = dir->durable[name] = inode;
}

void TestFileSystem::set_default_acl(const std::string& dir,
                                     const std::string& acl) {
  std::lock_guard hold(mutex_);
  auto found = directories_.find(dir);
  if (found != directories_.end()) found->second->default_acl = acl;
}

// The live state, unsynced changes included; to see what a power cut leaves, call restart() first.
// Links and special files are left out and come from others().
Files TestFileSystem::files() const {
  std::lock_guard hold(mutex_);
  Files files;
  for (const auto& [path, dir] : directories_) {
    for (const auto& [name, inode] : dir->entries) {
      if (inode->kind != FileKind::kRegular) continue;
      files[path + "/" + name] = {inode->data, inode->owner, inode->attributes};
    }
  }
  return files;
}

// Subdirectories have no inode and so do not appear here.
std::map<std::string, FileKind> TestFileSystem::others() const {
  std::lock_guard hold(mutex_);
  std::map<std::string, FileKind> others;
  for (const auto& [path, dir] : directories_) {
    for (const auto& [name, inode] : dir->entries) {
      if (inode->kind != FileKind::kRegular) {
        others[path + "/" + name] = inode->kind;
      }
    }
  }
  return others;
}

std::size_t TestFileSystem::calls() const {
  std::lock_guard hold(mutex_);
  return calls_;
}

// Calls are numbered from 1, so 0 fails none. The one call fails without effect and those after it
// go on as usual, which is how a run's clean-up can be watched.
void TestFileSystem::fail_call(std::size_t call, int error) {
  std::lock_guard hold(mutex_);
  failing_call_ = call;
  failing_error_ = error;
}

// That call and each one after it fail with EIO until a restart, so the run can change nothing
// more. 0 means no cut.
void TestFileSystem::cut_power_at(std::size_t call) {
  std::lock_guard hold(mutex_);
  cut_at_ = call;
}

std::string TestFileSystem::failed_path() const {
  std::lock_guard hold(mutex_);
  return failed_path_;
}

std::string TestFileSystem::failed_call() const {
  std::lock_guard hold(mutex_);
  return failed_call_;
}

void TestFileSystem::kill_at(std::size_t call) { cut_power_at(call); }

// A kill ends the process but not the kernel: unsynced changes stay visible and stay pending, so a
// later restart() can still lose them. Only the locks go, as they do with a dead process.
void TestFileSystem::restart_after_kill() {
  std::lock_guard hold(mutex_);
  locked_.clear();
  shared_locked_.clear();
  start_counting();
}

std::vector<TestFileSystem::Call> TestFileSystem::call_log() const {
  std::lock_guard hold(mutex_);
  return call_log_;
}

// Comes up after a power cut. Each directory and each file starts from its durable state and
// regains a first part of its pending changes, drawn separately, so a new name can survive while
// the bytes behind it are lost. What is left then counts as durable.
void TestFileSystem::restart(Loss loss, unsigned seed) {
  std::lock_guard hold(mutex_);
  std::mt19937 random(seed);
  // How many of the first |changes| survive. With kSome both ends are possible: of 3 changes, 0 to
  // 3 are kept.
  auto kept = [&](std::size_t changes) -> std::size_t {
    switch (loss) {
      case Loss::kEverything:
        return 0;
      case Loss::kNothing:
        return changes;
      case Loss::kSome:
        break;
    }
    return std::uniform_int_distribution<std::size_t>(0, changes)(random);
  };
  for (auto& [path, dir] : directories_) {
    Directory::Entries entries = dir->durable;
    std::size_t keep = kept(dir->operations.size());
    for (std::size_t i = 0; i < keep; ++i) {
      Directory::apply(dir->operations[i], entries);
    }
    dir->entries = entries;
    dir->sync();
  }
  locked_.clear();
  shared_locked_.clear();
  std::set<Inode*> restored;
  // Names are settled before contents: a file whose removal was lost is back in |entries| by now
  // and is restored with the others.
  for (auto& [path, dir] : directories_) {
    for (auto& [name, inode] : dir->entries) {
      if (!restored.insert(inode.get()).second) continue;
      std::vector<Change> pieces;
      for (const Change& change : inode->changes) add_pieces(change, pieces);
      std::string data = inode->durable;
      std::size_t keep = kept(pieces.size());
      for (std::size_t i = 0; i < keep; ++i) apply_change(pieces[i], data);
      inode->data = data;
      inode->sync();
    }
  }
  start_counting();
}

// Clears the planned failure and cut as well, or they would strike again at the same number in the
// run after the restart.
void TestFileSystem::start_counting() {
  calls_ = 0;
  failing_call_ = 0;
  cut_at_ = 0;
  failed_call_.clear();
  failed_path_.clear();
  call_log_.clear();
}

void TestFileSystem::set_runner(uid_t uid, gid_t gid,
                                std::vector<gid_t> more_groups) {
  std::lock_guard hold(mutex_);
  runner_ = {uid, gid, 0};
  more_groups_ = std::move(more_groups);
}

void TestFileSystem::set_room(Room room, const std::string& dir) {
  std::lock_guard hold(mutex_);
  if (dir.empty()) {
    room_ = room;
  } else {
    rooms_[dir] = room;
  }
}

// Must be above 0, because allocated() divides by it.
void TestFileSystem::set_allocation_unit(std::uint64_t bytes) {
  std::lock_guard hold(mutex_);
  allocation_unit_ = bytes;
}

void TestFileSystem::set_quota(std::uint64_t bytes) {
  std::lock_guard hold(mutex_);
  quota_ = bytes;
}

void TestFileSystem::set_lock_reach(LockReach reach) {
  std::lock_guard hold(mutex_);
  lock_reach_ = reach;
}

// Whether |name| can be entered beside all that is there; a limit of 0 means none. With a limit of
// 8 and names of one entry each, five others leave room, 2 + 1 + 5, and six do not.
bool TestFileSystem::has_entries_for(const Directory& dir,
                                     const std::string& name) const {
  if (room_.directory_entries == 0) return true;
  std::uint64_t entries = 2 + fat_entries(name);
  for (const std::string& sub : dir.subdirectories) entries += fat_entries(sub);
  for (const auto& [other, inode] : dir.entries) entries += fat_entries(other);
  return entries <= room_.directory_entries;
}

// The set starts with |inode|, which leaves it out of the sum, and counts a file with several
// names once.
std::uint64_t TestFileSystem::allocated_but(const Inode* inode) const {
  std::set<const Inode*> counted{inode};
  std::uint64_t sum = 0;
  for (const auto& [path, dir] : directories_) {
    for (const auto& [name, other] : dir->entries) {
      if (counted.insert(other.get()).second) sum += other->allocated;
    }
  }
  return sum;
}

int TestFileSystem::enter(const char* call, const std::string& path) {
  ++calls_;
  // Tested before the log is written, so the log ends with the last call before the cut.
  if (cut_at_ != 0 && calls_ >= cut_at_) return EIO;
  call_log_.push_back({call, path});
  if (calls_ == failing_call_) {
    failed_call_ = call;
    failed_path_ = path;
    return failing_error_;
  }
  return 0;
}

// Splits at the last slash: pms/mail/a gives the directory pms/mail and the name a. Paths are
// compared as text, so they must be spelt as they were for make_dir(). Null without a slash or for
// an unknown directory.
TestFileSystem::Directory* TestFileSystem::directory_of(const std::string& path,
                                                        std::string& name) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return nullptr;
  name = path.substr(slash + 1);
  auto found = directories_.find(path.substr(0, slash));
  return found == directories_.end() ? nullptr : found->second.get();
}

// Looks up |path|, and with |follow| goes on through links, whose targets are taken as whole
// paths. 40 lookups are made at most, so a file behind 39 links is found and one behind 40 gives
// ELOOP.
int TestFileSystem::find(const std::string& path, bool follow,
                         std::shared_ptr<Inode>& inode) {
  std::string at = path;
  // As the kernel gives up on a loop of links.
  for (int hops = 0; hops < 40; ++hops) {
    std::string name;
    Directory* dir = directory_of(at, name);
    if (dir == nullptr) return ENOENT;
    // A directory has no inode to return, so it is reported as this error; file_status() and
    // name_kind() compare against it to turn it back into a kind.
    if (dir->subdirectories.contains(name)) {
      return kind_error(FileKind::kDirectory);
    }
    auto found = dir->entries.find(name);
    if (found == dir->entries.end()) return ENOENT;
    inode = found->second;
    if (!follow || inode->kind != FileKind::kSymbolicLink) return 0;
    at = inode->target;
  }
  return ELOOP;
}

std::size_t TestFileSystem::names_of(const Inode* inode) const {
  std::size_t names = 0;
  for (const auto& [path, dir] : directories_) {
    for (const auto& [name, other] : dir->entries) {
      names += other.get() == inode;
    }
  }
  return names;
}

int TestFileSystem::pin_directory(const std::string& path,
                                  PinnedDirectory& pinned) {
  std::lock_guard hold(mutex_);
  if (int error = enter("pin", path)) return error;
  if (!directories_.contains(path)) {
    std::shared_ptr<Inode> inode;
    // Whatever is there but is not a known directory, a link included, gives ENOTDIR.
    return find(path, true, inode) == ENOENT ? ENOENT : ENOTDIR;
  }
  pinned = {std::make_unique<Pin>(),
            {0, 0, 0755},
            false,
            !directories_.at(path)->default_acl.empty()};
  return 0;
}

int TestFileSystem::open(const std::string& path, OpenMode mode,
                         std::unique_ptr<File>& file) {
  std::lock_guard hold(mutex_);
  if (int error = enter(mode == OpenMode::kHold ? "hold" : "open", path)) {
    return error;
  }
  // As SMB does to every handle but the one that holds the lock, this
  // process's own too: a locked file is read through its lock.
  if (locked_.contains(path) || shared_locked_.contains(path)) return EACCES;
  std::string name;
  Directory* dir = directory_of(path, name);
  if (dir == nullptr) return ENOENT;
  std::shared_ptr<Inode> inode;
  if (mode == OpenMode::kCreate) {
    if (dir->subdirectories.contains(name)) return EISDIR;
    // Whatever has the name goes, a link unfollowed.
    if (dir->entries.contains(name)) {
      dir->operate({Directory::Kind::kUnlink, name, {}, nullptr});
    }
    // The old file of that name is already unlinked here, so a full directory loses it without a
    // new one.
    if (!has_entries_for(*dir, name)) return ENOSPC;
    // A new inode and not the old one emptied: files still open keep the old bytes, and a restart
    // that loses the unlink brings them back.
    inode = std::make_shared<Inode>();
    inode->owner = {runner_.uid, runner_.gid, 0600};
    if (!dir->default_acl.empty()) {
      inode->attributes["system.posix_acl_access"] = dir->default_acl;
    }
    dir->operate({Directory::Kind::kLink, name, {}, inode});
  } else {
    bool own = mode == OpenMode::kReadOwn || mode == OpenMode::kReadWrite;
    // The two modes for own files judge a link itself; kRead and kHold go through to its target.
    if (int error = find(path, !own, inode)) return error;
    if (mode != OpenMode::kHold) {
      if (int error = kind_error(inode->kind)) return error;
      // Opened in one of these modes, a file must have no second name, through which others would
      // see the change.
      if (own && names_of(inode.get()) > 1) return kOtherNames;
    }
    if (mode == OpenMode::kReadWrite && !may_write(inode->owner)) {
      return EACCES;
    }
  }
  file = std::make_unique<TestFile>(*this, inode, path, mode);
  return 0;
}

// Gives the subdirectories first, then the other names. |each| runs while mutex_ is held.
int TestFileSystem::list(const std::string& dir,
                         const std::function<void(std::string_view)>& each) {
  std::lock_guard hold(mutex_);
  if (int error = enter("list", dir)) return error;
  auto found = directories_.find(dir);
  if (found == directories_.end()) return ENOENT;
  for (const std::string& name : found->second->subdirectories) each(name);
  for (const auto& [name, inode] : found->second->entries) each(name);
  return 0;
}

int TestFileSystem::file_status(const std::string& path, FileStatus& status) {
  std::lock_guard hold(mutex_);
  if (int error = enter("file_status", path)) return error;
  std::shared_ptr<Inode> inode;
  int error = find(path, true, inode);
  if (error == kind_error(FileKind::kDirectory)) {
    // A directory is a success here, with size 0 and a default owner.
    status = {0, {}, FileKind::kDirectory};
    return 0;
  }
  if (error != 0) return error;
  status = {inode->data.size(), inode->owner, inode->kind};
  return 0;
}

// Tells what the name itself is, so a link is reported as a link, where file_status() describes
// its target. |kind| keeps its value on an error.
int TestFileSystem::name_kind(const std::string& path, FileKind& kind) {
  std::lock_guard hold(mutex_);
  if (int error = enter("name_kind", path)) return error;
  std::shared_ptr<Inode> inode;
  int error = find(path, false, inode);
  if (error == kind_error(FileKind::kDirectory)) {
    kind = FileKind::kDirectory;
    return 0;
  }
  if (error == 0) kind = inode->kind;
  return error;
}

Runner TestFileSystem::runner() {
  std::lock_guard hold(mutex_);
  Runner runner{runner_.uid, {runner_.gid}};
  runner.groups.insert(runner.groups.end(), more_groups_.begin(),
                       more_groups_.end());
  return runner;
}

// The first class that fits decides alone, as in POSIX: with mode 0460 the owner may not write,
// even when in the group that may.
bool TestFileSystem::may_write(const Owner& owner) const {
  if (runner_.uid == 0) return true;
  if (owner.uid == runner_.uid) return (owner.mode & S_IWUSR) != 0;
  bool in_group = owner.gid == runner_.gid ||
                  std::find(more_groups_.begin(), more_groups_.end(),
                            owner.gid) != more_groups_.end();
  return (owner.mode & (in_group ? S_IWGRP : S_IWOTH)) != 0;
}

// Replaces a file that has the new name. The bytes are not synced by this: if a new file is
// written, renamed and its directory synced, but not the file, a restart can leave the new name on
// an empty file.
int TestFileSystem::rename(const std::string& from, const std::string& to) {
  std::lock_guard hold(mutex_);
  if (int error = enter("rename", from)) return error;
  std::string name;
  std::string to_name;
  Directory* dir = directory_of(from, name);
  if (dir == nullptr || !dir->entries.contains(name)) return ENOENT;
  // An unknown target directory is null and gives EXDEV as well.
  if (directory_of(to, to_name) != dir) return EXDEV;
  if (dir->subdirectories.contains(to_name)) return EISDIR;
  // Like FAT, the new name is entered before the old one goes.
  if (!has_entries_for(*dir, to_name)) return ENOSPC;
  dir->operate({Directory::Kind::kRename, name, to_name, dir->entries[name]});
  return 0;
}

int TestFileSystem::remove(const std::string& path) {
  std::lock_guard hold(mutex_);
  if (int error = enter("remove", path)) return error;
  std::string name;
  Directory* dir = directory_of(path, name);
  // Subdirectories are not among the entries, so they cannot be removed here.
  if (dir == nullptr || !dir->entries.contains(name)) return ENOENT;
  dir->operate({Directory::Kind::kUnlink, name, {}, nullptr});
  return 0;
}

int TestFileSystem::sync_directory(const std::string& dir) {
  std::lock_guard hold(mutex_);
  if (int error = enter("sync_directory", dir)) return error;
  auto found = directories_.find(dir);
  if (found == directories_.end()) return ENOENT;
  found->second->sync();
  return 0;
}

int TestFileSystem::sync_file_system(const std::string& path) {
  std::lock_guard hold(mutex_);
  if (int error = enter("sync_file_system", path)) return error;
  for (auto& [dir_path, dir] : directories_) {
    dir->sync();
    for (auto& [name, inode] : dir->entries) inode->sync();
  }
  return 0;
}

int TestFileSystem::lock(const std::string& path, std::unique_ptr<Lock>& lock,
                         LockReach& reach) {
  std::lock_guard hold(mutex_);
  if (int error = enter("lock", path)) return error;
  std::shared_ptr<Inode> inode;
  if (int error = find(path, true, inode)) return error;
  if (int error = kind_error(inode->kind)) return error;
  // The exclusive lock opens the file to write.
  if (!may_write(inode->owner)) return EACCES;
  // The shared locks are tested first, so that a refused call adds nothing to locked_. The lock
  // never waits.
  if (shared_locked_.contains(path) || !locked_.insert(path).second) {
    return EWOULDBLOCK;
  }
  reach = lock_reach_;
  lock = std::make_unique<TestLock>(*this, inode, path, false);
  return 0;
}

int TestFileSystem::lock_shared(const std::string& path,
                                std::unique_ptr<Lock>& lock, LockReach& reach) {
  std::lock_guard hold(mutex_);
  if (int error = enter("lock shared", path)) return error;
  std::shared_ptr<Inode> inode;
  if (int error = find(path, true, inode)) return error;
  if (int error = kind_error(inode->kind)) return error;
  if (locked_.contains(path)) return EWOULDBLOCK;
  // Other shared locks do not matter here, only an exclusive one, and the file need not be
  // writable.
  shared_locked_.insert(path);
  reach = lock_reach_;
  lock = std::make_unique<TestLock>(*this, inode, path, true);
  return 0;
}

int TestFileSystem::room(const std::string& path, Room& room) {
  std::lock_guard hold(mutex_);
  if (int error = enter("room", path)) return error;
  auto own = rooms_.find(path);
  // A directory without a room of its own reports the common one.
  room = own == rooms_.end() ? room_ : own->second;
  return 0;
}

int TestFileSystem::may_write(const std::string& path) {
  std::lock_guard hold(mutex_);
  if (int error = enter("may write", path)) return error;
  // Directories count as writable for every runner; the mode matters for files only.
  if (directories_.contains(path)) return 0;
  std::shared_ptr<Inode> inode;
  if (int error = find(path, true, inode)) return error;
  return may_write(inode->owner) ? 0 : EACCES;
}

}  // namespace mbx::test
