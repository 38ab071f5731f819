#include "mbxconv/found_store.h"

#include <array>
#include <cerrno>
#include <span>

#include "mbxconv/store.h"

namespace mbx {

namespace {

// Whoever owns the directory that holds a name chooses where a link there
// points: the run follows a link of another account's directory only to
// that account's own, not even to root's (whose files a run as root would
// then rewrite for it); root's own links may point anywhere. The store's
// owner is the owner of pms, who can change every name in it, the mail
// directory's included.
bool rightful(const PinnedDirectory& pinned, uid_t holder) {
  return !pinned.through_link || pinned.owner.uid == holder || holder == 0;
}

std::optional<Problem> lock_store(FileSystem& fs, LockMode mode,
                                  bool local_lock, FoundStore& found) {
  std::string path = found.pms.path_of(kConfigFile);
  if (!found.pms.has(kConfigFile)) return cannot("open", path, ENOENT);
  LockReach reach = LockReach::kThisMachine;
  int error = mode == LockMode::kShared
                  ? fs.lock_shared(path, found.lock, reach)
                  : fs.lock(path, found.lock, reach);
  if (error == EWOULDBLOCK) {
    found.busy = true;
    Problem busy;
    busy.kind = Problem::Kind::kBusy;
    busy.path = found.pms.path();
    return busy;
  }
  if (error != 0) return cannot("lock", path, error);
  if (reach != LockReach::kMachines && !local_lock) {
    Problem local;
    local.kind = Problem::Kind::kLocalLock;
    local.path = found.pms.path();
    local.other = path;
    return local;
  }
  return std::nullopt;
}

std::optional<Problem> read_system_record(FileSystem& fs, FoundStore& found) {
  const std::string& path = found.sys_path;
  std::unique_ptr<File> file;
  if (int error = fs.open(path, OpenMode::kRead, file)) {
    return cannot("open", path, error);
  }
  // One byte more than a whole record, to tell a longer file.
  std::array<std::uint8_t, kSysSize + 1> bytes{};
  std::size_t size = 0;
  if (int error = read_metadata(*file, found.sys_metadata)) {
    return cannot("read", path, error);
  }
  if (int error = read_fully(*file, bytes, size)) {
    return cannot("read", path, error);
  }
  std::span<const std::uint8_t> read(bytes);
  if (size == kOldSysSize) {
    found.sys = read_old_sys(read.first<kOldSysSize>());
    // A new index left by a run that stopped before stamping is stale.
    found.interrupted = false;
    found.sys_read = true;
    return std::nullopt;
  }
  if (size == kSysSize) {
    found.sys = read_sys(read.first<kSysSize>());
    if (found.sys.pms_version == kVersion142) {
      found.stamped = true;
      found.sys_read = true;
      return std::nullopt;
    }
  }
  return cannot("upgrade", path,
                "it is neither an old system record of 6 bytes nor one of "
                "version 1.42");
}

std::optional<Problem> read_station(FileSystem& fs, FoundStore& found) {
  std::string problem;
  std::unique_ptr<File> file;
  if (found.sys.num_users > 0) {
    std::string usr_path = found.pms.path_of(kUserFile);
    if (int error = fs.open(usr_path, OpenMode::kRead, file)) {
      return cannot("open", usr_path, error);
    }
    FileStream usr(*file);
    if (!read_sysop_homebbs(usr, found.sys.num_users, found.settings,
                            problem)) {
      // A failed read says why; the reader knows only that it failed.
      if (usr.error() != 0) return cannot("read", usr_path, usr.error());
      return cannot("read", usr_path, problem);
    }
  }
  // The configuration is the file the run has locked: read through the
  // lock's own descriptor, since SMB refuses any other handle's reads.
  std::string cfg_path = found.pms.path_of(kConfigFile);
  FileStream cfg(found.lock->file());
  if (!read_station_settings(cfg, found.settings, problem)) {
    if (cfg.error() != 0) return cannot("read", cfg_path, cfg.error());
    return cannot("read", cfg_path, problem);
  }
  found.station_read = true;
  return std::nullopt;
}

std::optional<Problem> read_rest(FileSystem& fs, FoundStore& found) {
  int error = fs.open(found.index_path, OpenMode::kRead, found.index);
  if (error == 0) error = read_metadata(*found.index, found.index_metadata);
  if (error != 0) return cannot("open", found.index_path, error);
  found.mail = Directory(found.pms.path_of(kMailDir));
  found.has_mail_dir = found.pms.has(kMailDir);
  if (found.has_mail_dir) {
    if ((error = fs.pin_directory(found.mail.path(), found.mail_pin)) != 0) {
      return cannot("read", found.mail.path(), error);
    }
    if (!rightful(found.mail_pin, found.pms_pin.owner.uid)) {
      Problem linked;
      linked.kind = Problem::Kind::kLinkedMail;
      linked.path = found.pms.path();
      linked.other = found.mail.path();
      linked.have = found.mail_pin.owner.uid;
      return linked;
    }
    if ((error = found.mail.list(fs)) != 0) {
      return cannot("read", found.mail.path(), error);
    }
  }
  if (found.interrupted) {
    if ((error = found.journal->open()) != 0) {
      return cannot("open", found.journal->path(), error);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Problem> find_store(FileSystem& fs, const std::string& base_dir,
                                  LockMode mode, bool local_lock,
                                  FoundStore& found) {
  Directory base(base_dir);
  found.pms = Directory(base.path_of(kStoreDir));
  if (int error = base.list(fs)) return cannot("read", base_dir, error);
  found.pms = Directory(base.path_of(kStoreDir));
  if (!base.has(kStoreDir)) return cannot("open", found.pms.path(), ENOENT);
  if (int error = fs.pin_directory(found.pms.path(), found.pms_pin)) {
    return cannot("read", found.pms.path(), error);
  }
  if (found.pms_pin.through_link) {
    FileStatus base_status;
    if (int error = fs.file_status(base_dir, base_status)) {
      return cannot("read", base_dir, error);
    }
    if (!rightful(found.pms_pin, base_status.owner.uid)) {
      Problem linked;
      linked.kind = Problem::Kind::kLinkedStore;
      linked.path = found.pms.path();
      linked.other = base_dir;
      linked.have = found.pms_pin.owner.uid;
      return linked;
    }
  }
  // Listed once to find the file to lock, and again under the lock.
  if (int error = found.pms.list(fs)) {
    return cannot("read", found.pms.path(), error);
  }
  if (auto problem = lock_store(fs, mode, local_lock, found)) return problem;
  if (int error = found.pms.list(fs)) {
    return cannot("read", found.pms.path(), error);
  }
  found.sys_path = found.pms.path_of(kSysFile);
  found.index_path = found.pms.path_of(kIndexFile);
  found.journal =
      std::make_unique<Journal>(fs, found.pms.path_of(kNewIndexFile));
  found.interrupted = found.pms.has(kNewIndexFile);
  if (auto problem = read_system_record(fs, found)) return problem;
  if (found.upgraded()) return std::nullopt;
  if (auto problem = read_station(fs, found)) return problem;
  return read_rest(fs, found);
}

}  // namespace mbx
