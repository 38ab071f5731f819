// A file system in memory for the tests, which can kill the process or cut
// the power at any call, or fail any call with a chosen errno.
//
// It keeps apart what a call changed and what is on stable storage:
//   - a file's data since its last sync is a list of changes (writes, cut
//     at page boundaries, and truncations);
//   - a directory's entries since its last sync are a list of operations
//     (create, rename, remove) in the order they were made.
// File::sync makes one file's data durable, sync_directory one directory's
// entries, sync_file_system everything. After a power cut each file keeps
// a prefix of its changes and each directory a prefix of its operations:
// none, all, or one chosen at random per file and directory. A kill ends
// the process only: what it wrote stays, as the page cache keeps it, but
// becomes no more durable than it was, so a power cut later can still lose
// it.
//
// A locked file is read through its lock: opening it again fails with
// EACCES while the lock is held, as reading through another handle does on
// SMB.
//
// Paths are "<directory>/<name>"; directories are made by the test and
// never change. A name may also stand for a symbolic link (to a path of
// this file system), a FIFO or a device, which open() and the locks treat
// as the kernel's calls do, as file_system.h says. All calls take one
// mutex, so several threads may use it.
#ifndef MBXCONV_TEST_FILE_SYSTEM_H_
#define MBXCONV_TEST_FILE_SYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "mbxconv/file_system.h"

namespace mbx::test {

// What survives of the changes that were not synced.
enum class Loss { kEverything, kNothing, kSome };

struct StoredFile {
  std::string bytes;
  Owner owner;
  Attributes attributes = {};
  bool operator==(const StoredFile&) const = default;
};
// For test failure messages.
void PrintTo(const StoredFile& file, std::ostream* out);

// Every file, by path.
using Files = std::map<std::string, StoredFile>;

class TestFileSystem final : public FileSystem {
 public:
  TestFileSystem();
  ~TestFileSystem() override;

  // Setting up, outside any run: these are durable at once and count as no
  // call.
  void make_dir(const std::string& path);
  void put(const std::string& path, const std::string& bytes,
           Owner owner = {0, 0, 0644}, const Attributes& attributes = {});
  // A symbolic link at |path| to |target|, or a file of another |kind| than
  // a regular file (an empty directory), in place of what had the name.
  void put_link(const std::string& path, const std::string& target);
  void put_special(const std::string& path, FileKind kind,
                   Owner owner = {0, 0, 0644});
  // Files created in |dir| from then on take |acl| as their access ACL.
  void set_default_acl(const std::string& dir, const std::string& acl);
  // The regular files, and the kinds of the other names.
  Files files() const;
  std::map<std::string, FileKind> others() const;

  // Calls are counted from 1 in the order they are made.
  std::size_t calls() const;
  // Call |call| fails with |error| and changes nothing.
  void fail_call(std::size_t call, int error);
  // Call |call| and every later one fail with EIO and change nothing, as
  // if the machine had stopped there.
  void cut_power_at(std::size_t call);
  // The same, as if the process had been killed there: the machine goes
  // on, and restart_after_kill() brings the next process.
  void kill_at(std::size_t call);
  // The call that fail_call failed ("open", "hold", "write", "close held",
  // ... as the methods are named), once it failed, and its path.
  std::string failed_call() const;
  std::string failed_path() const;
  // Brings the file system back after a cut: only what was durable, plus
  // what |loss| keeps of the rest. Counting starts again; locks are gone.
  void restart(Loss loss, unsigned seed);
  // Starts again after a kill: every change stays, durable or not as it
  // was. Counting starts again; locks are gone.
  void restart_after_kill();

  // Each call made since the last restart: its name and path.
  struct Call {
    std::string name;
    std::string path;
  };
  std::vector<Call> call_log() const;

  // The owner that files are created with. A runner other than root may
  // not give a file away, nor set trusted.* or security.* attributes, and
  // may write only where the permission bits let it.
  void set_runner(uid_t uid, gid_t gid, std::vector<gid_t> more_groups = {});
  // The room of every directory, or of |dir| alone: a file system of its
  // own when |room| has a device of its own.
  void set_room(Room room, const std::string& dir = {});
  // What File::allocated reports a file to take: its size in whole units.
  void set_allocation_unit(std::uint64_t bytes);
  // File::allocate fails with EDQUOT past this much room given to files
  // in all.
  void set_quota(std::uint64_t bytes);
  void set_lock_reach(LockReach reach);

  // Directories here never change, so a pin has only to find one, which
  // belongs to root; a name that is not a directory fails with ENOTDIR,
  // a link to a directory among them.
  int pin_directory(const std::string& path, PinnedDirectory& pinned) override;
  int open(const std::string& path, OpenMode mode,
           std::unique_ptr<File>& file) override;
  int list(const std::string& dir,
           const std::function<void(std::string_view)>& each) override;
  int file_status(const std::string& path, FileStatus& status) override;
  int name_kind(const std::string& path, FileKind& kind) override;
  Runner runner() override;
  int rename(const std::string& from, const std::string& to) override;
  int remove(const std::string& path) override;
  int sync_directory(const std::string& dir) override;
  int sync_file_system(const std::string& path) override;
  int lock(const std::string& path, std::unique_ptr<Lock>& lock,
           LockReach& reach) override;
  int lock_shared(const std::string& path, std::unique_ptr<Lock>& lock,
                  LockReach& reach) override;
  int room(const std::string& path, Room& room) override;
  // Directories here have no permissions: every one is writable.
  int may_write(const std::string& path) override;

  struct Inode;
  struct Directory;

 private:
  friend class TestFile;
  friend class TestLock;

  // Counts a call and tells whether it fails; callers hold mutex_.
  int enter(const char* call, const std::string& path);
  // Forgets the calls of the process that ended; callers hold mutex_.
  void start_counting();
  Directory* directory_of(const std::string& path, std::string& name);
  // The inode at |path|, through symbolic links when |follow|; the
  // directory's kind_error for a directory. Callers hold mutex_.
  int find(const std::string& path, bool follow, std::shared_ptr<Inode>& inode);
  // How many names |inode| has.
  std::size_t names_of(const Inode* inode) const;
  // Whether a new |name| fits in |dir| when room_ limits its entries, each
  // name taking the entries it takes on FAT.
  bool has_entries_for(const Directory& dir, const std::string& name) const;
  // Room given by File::allocate to the files in the directories, but
  // |inode|'s.
  std::uint64_t allocated_but(const Inode* inode) const;
  // Whether the runner may open a file owned as |owner| for writing.
  bool may_write(const Owner& owner) const;

  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Directory>> directories_;
  std::size_t calls_ = 0;
  std::size_t failing_call_ = 0;
  int failing_error_ = 0;
  std::size_t cut_at_ = 0;
  std::vector<Call> call_log_;
  std::string failed_call_;
  std::string failed_path_;
  Owner runner_{0, 0, 0};
  std::vector<gid_t> more_groups_;
  Room room_{std::uint64_t{1} << 40, 4096, 1};
  std::map<std::string, Room> rooms_;
  std::uint64_t allocation_unit_ = 4096;
  std::uint64_t quota_ = std::uint64_t{1} << 40;
  LockReach lock_reach_ = LockReach::kMachines;
  std::set<std::string> locked_;
  std::multiset<std::string> shared_locked_;
};

}  // namespace mbx::test

#endif  // MBXCONV_TEST_FILE_SYSTEM_H_
