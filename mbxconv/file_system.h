// Every call mbxconv makes to the file system goes through FileSystem, so
// that tests can run the upgrade on a file system they control: one that
// loses what was not synced when the power is cut, or that fails a chosen
// call. The real one is host_file_system().
//
// Each call returns 0 or the errno value of its failure. Implementations
// must be safe to call from several threads at once; one File is used by
// one thread at a time.
#ifndef MBXCONV_FILE_SYSTEM_H_
#define MBXCONV_FILE_SYSTEM_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/dos_text.h"

namespace mbx {

// Who may read and write a file.
struct Owner {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;  // permission bits only
  bool operator==(const Owner&) const = default;
};

// A file's extended attributes, by name. POSIX ACLs are among them: the
// access ACL is "system.posix_acl_access".
using Attributes = std::map<std::string, std::string>;

// What a name stands for. Only a regular file is ever read or written; a
// run refuses anything else by its kind.
enum class FileKind {
  kRegular,
  kDirectory,
  kFifo,
  kCharacterDevice,
  kBlockDevice,
  kSocket,
  kSymbolicLink,
};

// The failures that say a file may not be used, besides the errno values:
// negative, so that they never meet one. error_text() words them.
int kind_error(FileKind kind);  // 0 for a regular file
// A file the run reopens to write has a name besides its own.
inline constexpr int kOtherNames = -100;

struct FileStatus {
  std::uint64_t size = 0;
  Owner owner;
  FileKind kind = FileKind::kRegular;
};

// The user a run runs as, and every group it belongs to.
struct Runner {
  uid_t uid = 0;
  std::vector<gid_t> groups;
};

// An open file with a position that reads and writes advance. Destroying
// it closes it; close() does the same and reports a failure.
class File {
 public:
  virtual ~File() = default;

  // Reads up to |buffer|.size() bytes; |got| is 0 at the end.
  [[nodiscard]] virtual int read(std::span<std::uint8_t> buffer,
                                 std::size_t& got) = 0;
  // Writes all of |bytes|.
  [[nodiscard]] virtual int write(std::span<const std::uint8_t> bytes) = 0;
  [[nodiscard]] virtual int seek(std::uint64_t offset) = 0;
  // Cuts the file to |size| bytes and moves the position there.
  [[nodiscard]] virtual int truncate(std::uint64_t size) = 0;
  // Puts the file's data on stable storage.
  [[nodiscard]] virtual int sync() = 0;
  [[nodiscard]] virtual int size(std::uint64_t& bytes) = 0;
  // The owner, group and bits as the file had them when opened, or when
  // first asked for a created file, and again after a change made through
  // this File: a change made meanwhile through another name may not show.
  [[nodiscard]] virtual int owner(Owner& owner) = 0;
  // fchown, then fchmod: changing the owner may clear set-id bits.
  [[nodiscard]] virtual int set_owner(uid_t uid, gid_t gid) = 0;
  [[nodiscard]] virtual int set_mode(mode_t mode) = 0;
  // Gives the file |size| bytes of room on disk, from its start, or fails
  // as a write would (ENOSPC, EDQUOT): the file system, its quotas included,
  // answer for the room then and there.
  [[nodiscard]] virtual int allocate(std::uint64_t size) = 0;
  // The room the file takes on disk.
  [[nodiscard]] virtual int allocated(std::uint64_t& bytes) = 0;
  // None where the file system keeps no attributes.
  [[nodiscard]] virtual int attributes(Attributes& attributes) = 0;
  [[nodiscard]] virtual int set_attribute(const std::string& name,
                                          const std::string& value) = 0;
  [[nodiscard]] virtual int remove_attribute(const std::string& name) = 0;
  [[nodiscard]] virtual int close() = 0;
};

// Held while one run works on a store; destroying it lets go.
class Lock {
 public:
  virtual ~Lock() = default;

  // The locked file, open through the descriptor that holds the lock (read
  // and write for an exclusive lock, read only for a shared one), at its
  // start. Read the file through it and never open it again: a file system
  // that enforces byte-range locks per open handle (SMB) refuses another
  // handle's reads while the lock is held, this process's own included.
  virtual File& file() = 0;
};

// Held while paths resolve from a pinned directory; destroying it lets go.
class Pin {
 public:
  virtual ~Pin() = default;
};

// A directory of the store, pinned by FileSystem::pin_directory.
struct PinnedDirectory {
  std::unique_ptr<Pin> pin;
  // The directory's own owner, whatever name led to it.
  Owner owner;
  // Its name was a symbolic link, which was followed to it.
  bool through_link = false;
  // It has a default ACL, which a file created in it takes as its access
  // ACL; true where that cannot be told. Asked once, when pinned: a default
  // ACL given it later may go unseen.
  bool default_acl = true;
};

// Whom a lock keeps out.
enum class LockReach {
  // Processes on every machine that shares the file system.
  kMachines,
  // Only this machine's: the file system keeps its locks to itself (NFS
  // mounted nolock, say).
  kThisMachine,
};

struct Room {
  std::uint64_t available = 0;  // bytes the runner may still fill
  // The unit in which the file system hands out room.
  std::uint64_t block_size = 0;
  // Which file system: two paths with the same device share their room.
  std::uint64_t device = 0;
  // NFS reports its transfer size as the block size, which tells nothing
  // of how the server allocates: what a written file takes tells it.
  bool block_size_unknown = false;
  // The most entries a directory holds, where the file system has such a
  // limit (FAT); 0 where it has none.
  std::uint64_t directory_entries = 0;
};

// Every mode but kHold opens only a regular file, without blocking (a FIFO
// or a device fails with its kind_error, unopened where it can be told
// before), so that a name its owner points elsewhere sends no write there
// and no read hangs or runs without end.
enum class OpenMode {
  // Follows a symbolic link. Reads end at the size the file had when it
  // was opened, however it grows meanwhile.
  kRead,
  // A file the run made and reopens: a symbolic link at its name is not
  // followed (kind_error(kSymbolicLink)), and one with other names
  // (kOtherNames) is refused. kReadOwn opens it to read, as kRead does;
  // kReadWrite to read and write.
  kReadOwn,
  kReadWrite,
  // A new file of mode 0600, for writing: whatever has the name (a stale
  // file, a symbolic link) is removed first, never followed, and the file
  // is then created exclusively. EISDIR for a directory.
  kCreate,
  // Only holds on to the file, so that renaming another file over it does
  // not free it yet: freeing the old text then waits for the close.
  kHold,
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  [[nodiscard]] virtual int open(const std::string& path, OpenMode mode,
                                 std::unique_ptr<File>& file) = 0;
  // Opens the directory at |path|, found through the pins made before and
  // a symbolic link at its name followed, and from then on, while
  // |pinned|.pin lives, resolves |path| and every path under it
  // ("<path>/<name>") from the directory opened now: a name on the way to
  // it that is later changed, to a link or to another directory, sends no
  // call elsewhere. Paths are compared as strings, spelled as the calls
  // spell them; a path under two pins resolves from the longer. Fails,
  // pinning nothing, with ENOTDIR when |path| is not a directory (a FIFO
  // or a device left unopened), or as opening it fails.
  [[nodiscard]] virtual int pin_directory(const std::string& path,
                                          PinnedDirectory& pinned) = 0;
  // Calls |each| with every name in the directory but "." and "..".
  [[nodiscard]] virtual int list(
      const std::string& dir,
      const std::function<void(std::string_view)>& each) = 0;
  // The size, owner and kind of the file at |path|, without opening it; a
  // symbolic link is followed.
  [[nodiscard]] virtual int file_status(const std::string& path,
                                        FileStatus& status) = 0;
  // The kind of what the name |path| stands for, a symbolic link not
  // followed.
  [[nodiscard]] virtual int name_kind(const std::string& path,
                                      FileKind& kind) = 0;
  [[nodiscard]] virtual int rename(const std::string& from,
                                   const std::string& to) = 0;
  [[nodiscard]] virtual int remove(const std::string& path) = 0;
  // Puts the directory's entries on stable storage.
  [[nodiscard]] virtual int sync_directory(const std::string& dir) = 0;
  // Puts everything on the file system that holds |path| on stable
  // storage: one commit for many files.
  [[nodiscard]] virtual int sync_file_system(const std::string& path) = 0;
  // An exclusive lock on the regular file at |path|, which the caller
  // never replaces nor opens again while it holds the lock (Lock::file()
  // reads it), released when the process ends however it ends. The file
  // is opened to read and write as kRead opens one: a file that is not
  // regular is refused by its kind_error.
  // EWOULDBLOCK when another process holds it; |reach| tells whether
  // processes on other machines see it.
  [[nodiscard]] virtual int lock(const std::string& path,
                                 std::unique_ptr<Lock>& lock,
                                 LockReach& reach) = 0;
  // The same lock shared, as a check takes it: any number at once, none
  // while the exclusive lock is held, which it keeps out meanwhile. Needs
  // only read access to |path|.
  [[nodiscard]] virtual int lock_shared(const std::string& path,
                                        std::unique_ptr<Lock>& lock,
                                        LockReach& reach) = 0;
  // Who runs this process: a question that cannot fail.
  virtual Runner runner() = 0;
  // The room of the file system that holds |path|.
  [[nodiscard]] virtual int room(const std::string& path, Room& room) = 0;
  // 0 when the runner may create, rename and remove files in the directory
  // |path|, or write the file |path| (EROFS on a read-only mount).
  [[nodiscard]] virtual int may_write(const std::string& path) = 0;
};

FileSystem& host_file_system();

// The unit in which the file system that holds |scratch_path| hands out
// room, where statvfs does not tell it: the room that a file of one byte,
// written there and synced, takes. |block| stays as it was when the file
// takes none (data kept in the inode). The file is removed again.
int measure_block_size(FileSystem& fs, const std::string& scratch_path,
                       std::uint64_t& block);

// Room wanted in one place: a scratch file to hold it, and how much.
struct Reservation {
  std::string scratch_path;
  std::uint64_t bytes = 0;
};

// Why reserve_room_for failed: the call, its file and its errno.
struct ReserveFailure {
  int error = 0;
  std::string path;
  bool removing = false;  // the file could not be removed
};

// Asks for all of |wants| at once, each by a scratch file allocated to its
// size, then gives the room back and removes the files. The file system
// answers for the room then and there, its quotas and FAT's clusters
// included. Returns the first failure; error 0 when there was none.
ReserveFailure reserve_room_for(FileSystem& fs,
                                std::span<const Reservation> wants);

// Reads until |buffer| is full or the file ends; |got| tells how far.
[[nodiscard]] int read_fully(File& file, std::span<std::uint8_t> buffer,
                             std::size_t& got);

// A File read and written as bytes, e.g. by the DOS text helper. error()
// tells why the first failed call failed.
class FileStream final : public dos::ByteSource, public dos::ByteSink {
 public:
  explicit FileStream(File& file) : file_(file) {}

  std::size_t read(char* data, std::size_t size) override;
  bool failed() const override { return error_ != 0; }
  bool write(const char* data, std::size_t size) override;

  int error() const { return error_; }

 private:
  File& file_;
  int error_ = 0;
};

}  // namespace mbx

#endif  // MBXCONV_FILE_SYSTEM_H_
