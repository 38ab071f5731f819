// The upgrade run and the order of its effects on the store.
//
// One run at a time: the run holds an exclusive lock on the configuration
// file, which it never replaces, from before it reads the store's state to
// its end. Where the store is shared, runs on other machines see the lock;
// a file system that keeps its locks to this machine is refused unless the
// caller accepts that. The system drops the lock when the process ends,
// however it ends, and nothing of it stays in the store.
//
// The store itself tells a run where an earlier one stopped:
//
//   system record       rbxpms.i$$   state
//   6 bytes             any          old layout: start from the beginning
//   8 bytes, 142        present      interrupted: finish the upgrade
//   8 bytes, 142        absent       version 1.42: nothing to do
//
// Nothing is changed before everything the run needs has been read and checked:
// the system record, the first user record, the configuration lines, the old
// index and, when finishing, the new index so far; the runner must be able to
// keep the owner and group of every file it replaces (check_owners); each file
// system must have room for the most the run can need there at once, and every
// message must be a regular file (check_room); and the runner must be able to
// write in pms and its mail directory, where no directory may stand at a name
// the run creates (check_directories). Every file the run creates is created
// exclusively, whatever had its name removed first, never followed: a store's
// owner may plant a link there for a run as root. A check (check_upgrade) is a
// run that ends there: the same checks, with the lock shared so that no run
// starts meanwhile; what they find, a refusal included, gathered into a report
// with what a run would meet on its way (missing messages, owners it cannot
// keep); and nothing written, not even the scratch files that measure and
// reserve the room. The run's threads are started then, once; a thread that
// cannot start only costs speed. Then, when starting from the beginning:
//
//   1. rbxpms.i$$ is created empty and synced, with its directory, so that
//      the store reads "interrupted" from the moment the version is stamped;
//   2. the new system record is written to rbxpms.s$$, synced, renamed over
//      the old one, and the directory synced.
//
// Every file that replaces another gets the owner, group, attributes (the
// ACL among them) and permission bits of the one it replaces before it is
// synced (metadata.h). rbxpms.i$$ gets the old index's owner and group at
// once but stays writable by its owner, and takes the rest of the old
// index's metadata only in step 7.
//
// rbxpms.i$$, the new index, is also the journal of the conversion, with
// two rules of its own (see journal.h). The old records are taken in file
// order; a message indexed more than once is rewritten for its first record
// only, so that it gets one header. The records are converted in batches,
// so that a batch costs two syncs rather than each message its own:
//
//   3. each message of the batch is rewritten into msgNNNNN.t$$;
//   4. the file system is synced, which puts the new texts and their names
//      on stable storage;
//   5. the batch's records are appended to rbxpms.i$$, and synced;
//   6. each msgNNNNN.t$$ is renamed over its message file, in order, and
//      the progress line printed.
//
// For speed, and unseen by anyone but a profiler: step 3 of a batch runs on
// a few threads while the main thread takes the batch before it through
// steps 4 to 6 (the header times are still read in index order, by the main
// thread, which alone appends to the journal, renames and prints); and the
// old message file is held open across its rename and closed later on a
// thread of its own, so that freeing it stays out of the rename, which
// otherwise waits for it under the directory's lock. The held files are
// closed before step 7.
//
// So after a crash, a message with a record in the journal has its new text
// either in place or, complete, in msgNNNNN.t$$ (a crash between 5 and 6);
// a message with no record in the journal still has its old text in place,
// and at most a msgNNNNN.t$$ that is not trusted and gets overwritten. A
// run that finishes an upgrade checks every journal record against the
// conversion of its old record and refuses a journal that disagrees, drops
// a fragment of a record at the journal's end and syncs the journal, then
// completes a pending rename of step 6, and goes on with the first old
// record that is not in the journal.
//
// A run that stops on an error reports it first, then commits the batch
// gathered so far. When that commit fails before step 5 is done, the
// journal is cut back to its committed records and the batch's
// msgNNNNN.t$$ are removed, so that a full disk gets its room back.
//
// At the end:
//
//   7. rbxpms.i$$ gets the old index's metadata, is synced and closed, and
//      the mail directory synced, so that every rename of step 6 is on
//      stable storage;
//   8. rbxpms.i$$ is renamed over the old index, and the directory synced.
//
// The old index is only read until step 8.
#include "mbxconv/upgrade.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <vector>

#include "mbxconv/closer.h"
#include "mbxconv/directory.h"
#include "mbxconv/errors.h"
#include "mbxconv/journal.h"
#include "mbxconv/metadata.h"
#include "mbxconv/progress.h"
#include "mbxconv/records.h"
#include "mbxconv/report.h"
#include "mbxconv/rewrite.h"
#include "mbxconv/station.h"
#include "mbxconv/store.h"
#include "mbxconv/workers.h"

namespace mbx {

namespace {

constexpr std::size_t kMessageNumbers = 65536;
// The most room one new name takes in a directory block.
constexpr std::uint64_t kDirectoryEntryBound = 32;

constexpr std::uint64_t kKilobyte = 1024;

std::string kilobytes(std::uint64_t bytes) {
  return std::to_string((bytes + kKilobyte - 1) / kKilobyte);
}

// The most that three batches in a row add up to.
class PeakOfThree {
 public:
  void add(std::uint64_t batch) {
    last_[batches_++ % last_.size()] = batch;
    most_ = std::max(most_, last_[0] + last_[1] + last_[2]);
  }
  std::uint64_t most() const { return most_; }

 private:
  std::array<std::uint64_t, 3> last_{};
  std::size_t batches_ = 0;
  std::uint64_t most_ = 0;
};

using IdxBytes = std::array<std::uint8_t, kIdxSize>;
using OldIdxBytes = std::array<std::uint8_t, kOldIdxSize>;

class Upgrade {
 public:
  // With a |report|, a check: the checks fill it and nothing is changed.
  Upgrade(FileSystem& fs, Clock& clock, Progress& progress, std::FILE* err,
          const UpgradeOptions& options, StoreReport* report = nullptr)
      : fs_(fs),
        clock_(clock),
        progress_(progress),
        err_(err),
        batch_messages_(std::max<std::size_t>(options.batch_messages, 1)),
        rewrite_threads_(options.rewrite_threads),
        close_threads_(options.close_threads),
        local_lock_(options.local_lock),
        threads_(options.startable_threads),
        handled_(kMessageNumbers),
        report_(report) {}

  int run(const std::string& base_dir);
  void check(const std::string& base_dir);

 private:
  // Checks, before any change.
  bool check_store(const std::string& base_dir);
  bool find_store(const std::string& base_dir);
  bool lock_store();
  bool read_system_record();
  bool read_station();
  bool open_index();
  bool list_mail();
  bool check_journal();
  // Calls |each| with the number of every record of the old index from the
  // first that is not in the journal, whether the record is its message's
  // first, and the record; stops early when |each| returns false.
  bool walk_index(
      const std::function<bool(std::uint16_t, bool, const OldIdxBytes&)>& each);
  bool check_owners();
  bool check_room();
  bool check_directories();
  bool may_create(const Directory& dir, std::string_view name);
  // What a check counts besides.
  void count_record(const OldIdxBytes& old, bool first);
  void check_message(const std::string& path, std::uint16_t msg_num);
  bool measure_blocks(const Directory& dir, Room& room);
  // Whether |room|, of the file system that holds |dir|, takes |need|.
  bool has_room(const std::string& dir, const Room& room, std::uint64_t need);
  bool reserve_room();

  // Changes.
  bool start_journal();
  bool stamp_system_record();
  bool resume_journal();
  bool finish_journaled_messages();
  bool convert_records();
  bool convert_batches();
  struct Converted;
  struct Batch;
  void gather(Batch& batch);
  void start_rewrite(Batch& batch);
  void rewrite(Converted& converted);
  void wait_rewrite();
  void cut_at_failure(Batch& batch);
  bool commit_batch(Batch& batch);
  void discard_batch(Batch& batch);
  void remove_texts(const Batch& batch);
  bool replace_message(std::uint16_t msg_num);
  // Removes a temporary file that nothing names, for its room. One left
  // behind is emptied before use by the next run, so a failure is ignored.
  void remove_temp(const std::string& path) {
    static_cast<void>(fs_.remove(path));
  }
  bool replace_index();

  void report(const std::string& line) {
    // What stops a check is a refusal of the run, which stops at the
    // first.
    if (report_) {
      if (report_->refusals.empty()) report_->refusals.push_back(line);
    } else {
      std::fprintf(err_, "%s\n", line.c_str());
    }
  }
  bool fail(const std::string& line) {
    report(line);
    return false;
  }
  bool fail(std::string_view action, const std::string& path, int error) {
    return fail(error_line(action, path, error_text(error)));
  }
  bool fail_rename(const std::string& from, const std::string& to, int error) {
    return fail("error : cannot rename '" + from + "' to '" + to +
                "': " + error_text(error));
  }

  FileSystem& fs_;
  Clock& clock_;
  Progress& progress_;
  std::FILE* err_;
  const std::size_t batch_messages_;
  const std::size_t rewrite_threads_;
  const std::size_t close_threads_;
  const bool local_lock_;
  ThreadStarter threads_;

  Directory pms_;
  Directory mail_;
  bool has_mail_dir_ = false;
  std::unique_ptr<Lock> lock_;
  // Where the run writes, and the most room it takes there.
  std::vector<Reservation> wanted_room_;
  std::string sys_path_;
  std::string index_path_;

  SYS sys_;
  Metadata sys_metadata_;
  Metadata index_metadata_;
  bool stamped_ = false;
  bool interrupted_ = false;
  StationSettings settings_;
  std::unique_ptr<File> index_;
  std::optional<Journal> journal_;

  // Records in the journal when the run started.
  std::size_t journaled_ = 0;
  // Message numbers whose first record has been handled.
  std::vector<bool> handled_;
  // In a check, those counted as indexed more than once.
  std::vector<bool> counted_again_ = std::vector<bool>(kMessageNumbers);
  // Journaled messages whose new text still waits in msgNNNNN.t$$.
  std::vector<std::uint16_t> pending_;
  // Journaled messages without a message file.
  std::vector<std::uint16_t> missing_;
  int failed_messages_ = 0;
  // Records converted of a message indexed before, by message.
  std::map<std::uint16_t, std::size_t> extra_records_;

  // A converted record whose effects wait for its batch to be committed.
  struct Converted {
    std::uint16_t msg_num;
    // A message indexed before: its text is not rewritten again.
    bool indexed_again;
    IdxBytes record;
    LocalTime time;  // of its routing header
    RewriteResult result = RewriteResult::kWritten;
    std::string error;  // the line that says why the rewrite failed
  };
  struct Batch {
    std::vector<Converted> records;
    // The index ends with this batch, or the run stops after it with |stop|.
    bool last = false;
    std::string stop;
  };
  // One batch is committed while the next is rewritten.
  std::array<Batch, 2> batches_;
  // Holds each replaced message's old file until its close frees it.
  std::unique_ptr<Closer> closer_;
  // Rewrite a batch while the one before is committed. Last, so that its
  // threads end before the batches go.
  std::unique_ptr<Workers> rewriters_;

  StoreReport* report_;
};

int Upgrade::run(const std::string& base_dir) {
  if (!check_store(base_dir)) return kExitFailure;
  if (stamped_ && !interrupted_) {
    report("note : '" + sys_path_ +
           "' is already at version 1.42; nothing converted");
    return kExitSuccess;
  }
  // The room counted is asked for; a check only counts it.
  if (!reserve_room()) return kExitFailure;

  // The threads are started before the first change, once for the run.
  // Held files wait for a thread only up to one batch in all, which the
  // room check counts on.
  rewriters_ = std::make_unique<Workers>(rewrite_threads_, threads_);
  std::size_t waiting =
      batch_messages_ > close_threads_ ? batch_messages_ - close_threads_ : 0;
  closer_ = std::make_unique<Closer>(close_threads_, waiting, threads_);
  bool prepared = interrupted_ ? resume_journal() && finish_journaled_messages()
                               : start_journal() && stamp_system_record();
  if (!prepared || !convert_records() || !replace_index()) {
    return kExitFailure;
  }
  return failed_messages_ == 0 ? kExitSuccess : kExitFailure;
}

void Upgrade::check(const std::string& base_dir) {
  static_cast<void>(check_store(base_dir));
}

// Everything a run reads and checks before its first change, in the order
// it needs them; false when the run must not go on.
bool Upgrade::check_store(const std::string& base_dir) {
  if (!find_store(base_dir) || !read_system_record()) return false;
  if (stamped_ && !interrupted_) return true;
  if (!read_station() || !open_index() || !list_mail()) return false;
  if (interrupted_ && !check_journal()) return false;
  return check_owners() && check_room() && check_directories();
}

// The directories that a run creates files in and renames within, and the
// names it creates in pms.
bool Upgrade::check_directories() {
  for (const Directory* dir : {&pms_, &mail_}) {
    if (dir == &mail_ && !has_mail_dir_) continue;
    if (int error = fs_.may_write(dir->path())) {
      return fail("write in", dir->path(), error);
    }
    if (!may_create(*dir, kRoomFile)) return false;
  }
  return (interrupted_ || may_create(pms_, kNewIndexFile)) &&
         (stamped_ || may_create(pms_, kNewSysFile));
}

// A file the run creates takes the place of whatever has its name, but a
// directory.
bool Upgrade::may_create(const Directory& dir, std::string_view name) {
  if (!dir.has(name)) return true;
  std::string path = dir.path_of(name);
  FileKind kind = FileKind::kRegular;
  int error = fs_.name_kind(path, kind);
  if (error == 0) error = kind == FileKind::kDirectory ? kind_error(kind) : 0;
  if (error != 0 && error != ENOENT) return fail("create", path, error);
  return true;
}

bool Upgrade::find_store(const std::string& base_dir) {
  Directory base(base_dir);
  if (int error = base.list(fs_)) return fail("read", base_dir, error);
  pms_ = Directory(base.path_of(kStoreDir));
  if (report_) report_->store = pms_.path();
  if (!base.has(kStoreDir)) return fail("open", pms_.path(), ENOENT);
  // Listed once to find the file to lock, and again under the lock.
  if (int error = pms_.list(fs_)) return fail("read", pms_.path(), error);
  if (!lock_store()) return false;
  if (int error = pms_.list(fs_)) return fail("read", pms_.path(), error);
  sys_path_ = pms_.path_of(kSysFile);
  index_path_ = pms_.path_of(kIndexFile);
  journal_.emplace(fs_, pms_.path_of(kNewIndexFile));
  interrupted_ = pms_.has(kNewIndexFile);
  return true;
}

bool Upgrade::lock_store() {
  std::string path = pms_.path_of(kConfigFile);
  if (!pms_.has(kConfigFile)) return fail("open", path, ENOENT);
  LockReach reach = LockReach::kThisMachine;
  // A check shares the lock with other checks; while it holds it no run
  // starts, so that it reads a store that stands still.
  int error = report_ ? fs_.lock_shared(path, lock_, reach)
                      : fs_.lock(path, lock_, reach);
  if (error == EWOULDBLOCK) {
    if (report_) report_->state = StoreReport::State::kBusy;
    return fail("error : cannot upgrade '" + pms_.path() +
                "': another mbxconv is upgrading this store");
  }
  if (error != 0) return fail("lock", path, error);
  // The shared lock needs only to read the file; the run's opens it to
  // write. A check that cannot have that one still reads what the store
  // holds, under the shared lock, and tells it besides.
  if (report_) {
    if (int cannot = fs_.may_write(path)) {
      report(error_line("lock", path, error_text(cannot)));
    }
  }
  if (reach != LockReach::kMachines && !local_lock_) {
    return fail("error : cannot upgrade '" + pms_.path() +
                "': its file system cannot lock '" + path +
                "' against other machines (mbxconv --local-lock upgrades it "
                "when no other machine uses the store)");
  }
  return true;
}

bool Upgrade::read_system_record() {
  std::unique_ptr<File> file;
  if (int error = fs_.open(sys_path_, OpenMode::kRead, file)) {
    return fail("open", sys_path_, error);
  }
  // One byte more than a whole record, to tell a longer file.
  std::array<std::uint8_t, kSysSize + 1> bytes{};
  std::size_t size = 0;
  if (int error = read_metadata(*file, sys_metadata_)) {
    return fail("read", sys_path_, error);
  }
  if (int error = read_fully(*file, bytes, size)) {
    return fail("read", sys_path_, error);
  }
  std::span<const std::uint8_t> read(bytes);
  if (size == kOldSysSize) {
    sys_ = read_old_sys(read.first<kOldSysSize>());
    // A new index left by a run that stopped before stamping is stale.
    interrupted_ = false;
    if (report_) report_->state = StoreReport::State::kOld;
    return true;
  }
  if (size == kSysSize) {
    sys_ = read_sys(read.first<kSysSize>());
    if (sys_.pms_version == kVersion142) {
      stamped_ = true;
      if (report_) {
        report_->state = interrupted_ ? StoreReport::State::kInterrupted
                                      : StoreReport::State::kUpgraded;
      }
      return true;
    }
  }
  return fail(error_line("upgrade", sys_path_,
                         "it is neither an old system record of 6 bytes "
                         "nor one of version 1.42"));
}

bool Upgrade::read_station() {
  std::string problem;
  std::unique_ptr<File> file;
  if (sys_.num_users > 0) {
    std::string usr_path = pms_.path_of(kUserFile);
    if (int error = fs_.open(usr_path, OpenMode::kRead, file)) {
      return fail("open", usr_path, error);
    }
    FileStream usr(*file);
    if (!read_sysop_homebbs(usr, sys_.num_users, settings_, problem)) {
      return fail(error_line("read", usr_path, problem));
    }
  }
  std::string cfg_path = pms_.path_of(kConfigFile);
  if (int error = fs_.open(cfg_path, OpenMode::kRead, file)) {
    return fail("open", cfg_path, error);
  }
  FileStream cfg(*file);
  if (!read_station_settings(cfg, settings_, problem)) {
    return fail(error_line("read", cfg_path, problem));
  }
  if (report_) {
    report_->station_read = true;
    report_->callsign = settings_.bbs_sysop;
    // As the user record holds it, without the full stop that joins it to
    // the callsign in a header.
    std::string_view home = settings_.bbs_sysop_homebbs;
    if (home.starts_with('.')) home.remove_prefix(1);
    report_->home_mailbox = home;
  }
  return true;
}

bool Upgrade::open_index() {
  int error = fs_.open(index_path_, OpenMode::kRead, index_);
  if (error == 0) error = read_metadata(*index_, index_metadata_);
  if (error != 0) return fail("open", index_path_, error);
  return true;
}

bool Upgrade::list_mail() {
  // Without a mail directory every indexed message counts as missing.
  mail_ = Directory(pms_.path_of(kMailDir));
  has_mail_dir_ = pms_.has(kMailDir);
  if (!has_mail_dir_) return true;
  if (int error = mail_.list(fs_)) return fail("read", mail_.path(), error);
  return true;
}

bool Upgrade::check_journal() {
  if (int error = journal_->open()) {
    return fail("open", journal_->path(), error);
  }
  FileStream index(*index_);
  IdxBytes entry;
  OldIdxBytes old;
  for (;;) {
    int error = 0;
    ReadResult in_journal = journal_->read(entry, error);
    if (in_journal == ReadResult::kError) {
      return fail("read", journal_->path(), error);
    }
    if (in_journal == ReadResult::kEnd) return true;
    ReadResult in_index = read_record(index, old);
    if (in_index == ReadResult::kError) {
      return fail("read", index_path_, index.error());
    }
    OLD_IDX old_record;
    if (in_index == ReadResult::kRecord) old_record = read_old_idx(old);
    if (in_index == ReadResult::kEnd ||
        write_idx(convert_index_record(old_record, settings_.bbs_sysop)) !=
            entry) {
      return fail(error_line("resume from", journal_->path(),
                             "record " + std::to_string(journaled_ + 1) +
                                 " does not match '" + index_path_ + "'"));
    }
    ++journaled_;
    std::uint16_t msg_num = old_record.msg_num;
    if (handled_[msg_num]) continue;
    handled_[msg_num] = true;
    if (mail_.has(message_temp_name(msg_num))) {
      pending_.push_back(msg_num);
    } else if (!mail_.has(message_name(msg_num))) {
      missing_.push_back(msg_num);
    }
  }
}

// The run needs, at its peak: on the mail directory's file system, the
// new texts of three batches in a row, each at the most its rewrite can
// write, in whole blocks, with their directory entries; on pms's, the rest
// of the new index and the new system record. Three, for a new text takes
// room of its own until its rename and, after it, until the old file it
// replaced is closed: while one batch is rewritten the one before waits for
// its renames, and held old files are at most a batch's worth, of that one
// and the one before it. When both directories are on one file system, it
// must have room for both needs.
bool Upgrade::check_room() {
  Room pms_room;
  if (int error = fs_.room(pms_.path(), pms_room)) {
    return fail("measure the free room of", pms_.path(), error);
  }
  Room mail_room = pms_room;
  if (has_mail_dir_) {
    if (int error = fs_.room(mail_.path(), mail_room)) {
      return fail("measure the free room of", mail_.path(), error);
    }
  }
  if (!measure_blocks(pms_, pms_room) ||
      (has_mail_dir_ && !measure_blocks(mail_, mail_room))) {
    return false;
  }
  auto in_blocks_of = [](const Room& room) {
    const std::uint64_t block = std::max<std::uint64_t>(room.block_size, 1);
    return [block](std::uint64_t bytes) {
      return (bytes + block - 1) / block * block;
    };
  };
  auto in_mail_blocks = in_blocks_of(mail_room);
  auto in_pms_blocks = in_blocks_of(pms_room);

  // The new texts of three batches in a row at most, in bytes and in FAT
  // directory entries.
  PeakOfThree texts;
  PeakOfThree entries;
  std::uint64_t batch = 0;
  std::uint64_t batch_entries = 0;
  std::size_t in_batch = 0;
  std::size_t records = journaled_;
  if (report_) report_->missing = missing_;
  bool walked = walk_index([&](std::uint16_t msg_num, bool first,
                               const OldIdxBytes& old) {
    ++records;
    if (report_) count_record(old, first);
    if (first) {
      std::string path = mail_.path_of(message_name(msg_num));
      FileStatus status;
      int error = fs_.file_status(path, status);
      if (error == 0) error = kind_error(status.kind);
      // A message that is not there will not be rewritten.
      if (error == ENOENT) {
        if (report_) report_->missing.push_back(msg_num);
      } else if (error != 0) {
        return fail("read", path, error);
      } else {
        if (report_) check_message(path, msg_num);
        batch += in_mail_blocks(rewritten_size_bound(status.size)) +
                 kDirectoryEntryBound;
        batch_entries += fat_entries(mail_.name_of(message_temp_name(msg_num)));
      }
    }
    if (++in_batch == batch_messages_) {
      texts.add(in_mail_blocks(batch));
      entries.add(batch_entries);
      batch = 0;
      batch_entries = 0;
      in_batch = 0;
    }
    return true;
  });
  if (!walked) return false;
  texts.add(in_mail_blocks(batch));
  entries.add(batch_entries);
  if (report_) {
    std::uint64_t index_size = 0;
    if (int error = index_->size(index_size)) {
      return fail("read", index_path_, error);
    }
    report_->counted = true;
    report_->journaled = journaled_;
    report_->records = records;
    report_->fragment = index_size - records * kOldIdxSize;
  }

  if (mail_room.directory_entries != 0 && has_mail_dir_ &&
      mail_.fat_entries() + entries.most() > mail_room.directory_entries) {
    return fail("error : cannot upgrade '" + pms_.path() +
                "': its directory '" + mail_.path() + "' takes " +
                std::to_string(mail_.fat_entries()) + " of the " +
                std::to_string(mail_room.directory_entries) +
                " entries its file system allows, and the upgrade needs " +
                std::to_string(entries.most()) + " more");
  }
  std::uint64_t pms_need =
      in_pms_blocks(records * kIdxSize) - in_pms_blocks(journaled_ * kIdxSize);
  if (!stamped_) pms_need += in_pms_blocks(kSysSize) + 2 * kDirectoryEntryBound;
  wanted_room_.clear();
  wanted_room_.push_back({pms_.path_of(kRoomFile), pms_need});
  if (has_mail_dir_) {
    wanted_room_.push_back({mail_.path_of(kRoomFile), texts.most()});
  }
  if (report_) {
    if (mail_room.device == pms_room.device) {
      report_->rooms.push_back(
          {pms_.path(), pms_need + texts.most(), pms_room.available});
    } else {
      report_->rooms.push_back({pms_.path(), pms_need, pms_room.available});
      report_->rooms.push_back(
          {mail_.path(), texts.most(), mail_room.available});
    }
  }
  if (mail_room.device == pms_room.device) {
    return has_room(pms_.path(), pms_room, pms_need + texts.most());
  }
  return has_room(pms_.path(), pms_room, pms_need) &&
         has_room(mail_.path(), mail_room, texts.most());
}

bool Upgrade::walk_index(
    const std::function<bool(std::uint16_t, bool, const OldIdxBytes&)>& each) {
  std::vector<bool> handled = handled_;
  FileStream index(*index_);
  OldIdxBytes old;
  ReadResult result;
  while ((result = read_record(index, old)) == ReadResult::kRecord) {
    std::uint16_t msg_num = read_old_idx(old).msg_num;
    bool first = !handled[msg_num];
    handled[msg_num] = true;
    if (!each(msg_num, first, old)) return false;
  }
  if (result == ReadResult::kError) {
    return fail("read", index_path_, index.error());
  }
  if (int error = index_->seek(journaled_ * kOldIdxSize)) {
    return fail("read", index_path_, error);
  }
  return true;
}

// A file replaced by one that belongs to someone else would lose who may
// read it: a runner that cannot keep the owner and group of every file it
// replaces refuses. Root always can.
bool Upgrade::check_owners() {
  const Runner runner = fs_.runner();
  if (runner.uid == 0) return true;
  auto keepable = [&](const std::string& path, const Owner& owner) {
    std::string lost = cannot_keep(runner, owner);
    if (lost.empty()) return true;
    std::string refusal = "error : cannot keep " + lost + ", of '" + path +
                          "': run mbxconv as root or as the owner of the store";
    if (!report_) return fail(refusal);
    // A check names every such file, and the run's refusal at the first.
    if (report_->cannot_keep.empty()) report(refusal);
    report_->cannot_keep.push_back("'" + path + "': " + lost);
    return true;
  };
  if (!stamped_ && !keepable(sys_path_, sys_metadata_.owner)) return false;
  if (!keepable(index_path_, index_metadata_.owner)) return false;
  return walk_index([&](std::uint16_t msg_num, bool first, const OldIdxBytes&) {
    if (!first) return true;
    std::string path = mail_.path_of(message_name(msg_num));
    FileStatus status;
    int error = fs_.file_status(path, status);
    if (error == ENOENT) return true;
    if (error != 0) return fail("read", path, error);
    return keepable(path, status.owner);
  });
}

// NFS's statvfs gives its transfer size for the block size: the room a
// written byte takes there tells the unit the server allocates in.
bool Upgrade::measure_blocks(const Directory& dir, Room& room) {
  // Measuring writes a file; a check, which writes nothing, counts in the
  // unit reported.
  if (!room.block_size_unknown || report_) return true;
  if (int error =
          measure_block_size(fs_, dir.path_of(kRoomFile), room.block_size)) {
    return fail("measure the free room of", dir.path(), error);
  }
  return true;
}

bool Upgrade::has_room(const std::string& dir, const Room& room,
                       std::uint64_t need) {
  if (need <= room.available) return true;
  std::string file_system = dir == pms_.path()
                                ? "its file system"
                                : "the file system of '" + dir + "'";
  return fail("error : cannot upgrade '" + pms_.path() + "': " + file_system +
              " has " + std::to_string(room.available / kKilobyte) +
              " KB free, the upgrade needs " + kilobytes(need) + " KB");
}

// statvfs answers for the disk, not for the runner's quota, and FAT may
// not find the clusters it counts free: the file systems are asked for the
// room itself, in the directories the run writes in, all at once.
bool Upgrade::reserve_room() {
  ReserveFailure failure = reserve_room_for(fs_, wanted_room_);
  if (failure.error == 0) return true;
  if (failure.removing) return fail("remove", failure.path, failure.error);
  std::uint64_t need = 0;
  for (const Reservation& want : wanted_room_) need += want.bytes;
  return fail("error : cannot upgrade '" + pms_.path() +
              "': the upgrade needs " + kilobytes(need) + " KB, and '" +
              failure.path +
              "' cannot have its share: " + error_text(failure.error));
}

// In a check, what the pass of check_room learns of each record: what a run
// would write first and what it would meet.
void Upgrade::count_record(const OldIdxBytes& old, bool first) {
  OLD_IDX record = read_old_idx(old);
  if (report_->first_mid.empty()) {
    report_->first_mid = convert_index_record(record, settings_.bbs_sysop).mid;
  }
  if (has_unterminated_text(old)) ++report_->unterminated;
  // Each such message once, however many more records it has.
  if (!first && !counted_again_[record.msg_num]) {
    counted_again_[record.msg_num] = true;
    report_->indexed_again.push_back(record.msg_num);
  }
}

// In a check, the message opened as its rewrite would open it, and the
// name of its new text: whether a run could rewrite it, and the header that
// the first message would get. A directory in place of the new text stops
// the run there.
void Upgrade::check_message(const std::string& path, std::uint16_t msg_num) {
  std::unique_ptr<File> file;
  int error = fs_.open(path, OpenMode::kRead, file);
  if (std::string temp = message_temp_name(msg_num); mail_.has(temp)) {
    FileKind kind = FileKind::kRegular;
    if (fs_.name_kind(mail_.path_of(temp), kind) == 0 &&
        kind == FileKind::kDirectory) {
      report_->unusable.push_back("'" + mail_.path_of(temp) +
                                  "': " + error_text(kind_error(kind)));
    }
  }
  if (error == ENOENT) {
    report_->missing.push_back(msg_num);
  } else if (error != 0) {
    report_->unusable.push_back("'" + path + "': " + error_text(error));
  } else {
    ++report_->to_rewrite;
    if (report_->first_header.empty()) {
      report_->first_header =
          routing_header(clock_.local_time(), msg_num, settings_);
    }
  }
}

bool Upgrade::start_journal() {
  if (int error = journal_->create(index_metadata_.owner)) {
    return fail("create", journal_->path(), error);
  }
  if (int error = fs_.sync_directory(pms_.path())) {
    return fail("sync", pms_.path(), error);
  }
  return true;
}

bool Upgrade::stamp_system_record() {
  sys_.pms_version = kVersion142;
  std::string temp_path = pms_.path_of(kNewSysFile);
  std::unique_ptr<File> temp;
  int error = fs_.open(temp_path, OpenMode::kCreate, temp);
  if (error != 0) return fail("create", temp_path, error);
  if ((error = temp->write(write_sys(sys_))) != 0 ||
      (error = give_metadata(*temp, sys_metadata_)) != 0 ||
      (error = temp->sync()) != 0 || (error = temp->close()) != 0) {
    temp.reset();
    remove_temp(temp_path);
    return fail("write", temp_path, error);
  }
  if ((error = fs_.rename(temp_path, sys_path_)) != 0) {
    remove_temp(temp_path);
    return fail_rename(temp_path, sys_path_, error);
  }
  if ((error = fs_.sync_directory(pms_.path())) != 0) {
    return fail("sync", pms_.path(), error);
  }
  return true;
}

bool Upgrade::resume_journal() {
  if (int error = journal_->resume(journaled_)) {
    return fail("write", journal_->path(), error);
  }
  return true;
}

bool Upgrade::finish_journaled_messages() {
  for (std::uint16_t msg_num : missing_) {
    report(error_line("open", mail_.path_of(message_name(msg_num)),
                      error_text(ENOENT)));
    ++failed_messages_;
  }
  for (std::uint16_t msg_num : pending_) {
    if (!replace_message(msg_num)) return false;
  }
  return true;
}

bool Upgrade::convert_records() {
  bool converted = convert_batches();
  // One line per message, however many records it has.
  for (const auto& [msg_num, extra] : extra_records_) {
    report("note : message " + std::to_string(msg_num) +
           " is indexed more than once (" +
           (extra == 1 ? std::string("1 more record")
                       : std::to_string(extra) + " more records") +
           "); its text was rewritten once");
  }
  return converted;
}

bool Upgrade::convert_batches() {
  Batch* current = &batches_[0];
  Batch* next = &batches_[1];
  gather(*current);
  start_rewrite(*current);
  for (;;) {
    wait_rewrite();
    cut_at_failure(*current);
    bool more = !current->last;
    if (more) {
      gather(*next);
      start_rewrite(*next);
    }
    // A run that stops reports why first, then commits what it has.
    if (!current->stop.empty()) report(current->stop);
    if (!commit_batch(*current)) {
      if (more) {
        wait_rewrite();
        remove_texts(*next);
      }
      return false;
    }
    if (!more) return current->stop.empty();
    std::swap(current, next);
  }
}

void Upgrade::gather(Batch& batch) {
  batch.records.clear();
  batch.records.reserve(batch_messages_);
  batch.last = false;
  batch.stop.clear();
  FileStream index(*index_);
  OldIdxBytes old;
  while (batch.records.size() < batch_messages_) {
    ReadResult result = read_record(index, old);
    if (result != ReadResult::kRecord) {
      // Taking an error for the end would drop the rest of the index.
      if (result == ReadResult::kError) {
        batch.stop = error_line("read", index_path_, error_text(index.error()));
      }
      batch.last = true;
      return;
    }
    OLD_IDX old_record = read_old_idx(old);
    std::uint16_t msg_num = old_record.msg_num;
    bool indexed_again = handled_[msg_num];
    handled_[msg_num] = true;
    // Each header carries the minute its message is converted in, read in
    // index order.
    batch.records.push_back(
        {msg_num,
         indexed_again,
         write_idx(convert_index_record(old_record, settings_.bbs_sysop)),
         indexed_again ? LocalTime{} : clock_.local_time(),
         RewriteResult::kWritten,
         {}});
  }
}

void Upgrade::start_rewrite(Batch& batch) {
  rewriters_->start(batch.records.size(), [this, &batch](std::size_t i) {
    rewrite(batch.records[i]);
  });
}

// On a rewriting thread, where nothing may throw.
void Upgrade::rewrite(Converted& converted) {
  if (converted.indexed_again) return;
  try {
    converted.result = rewrite_message(
        fs_, converted.time, converted.msg_num, settings_,
        mail_.path_of(message_name(converted.msg_num)),
        mail_.path_of(message_temp_name(converted.msg_num)), converted.error);
  } catch (const std::bad_alloc&) {
    // As a text that cannot be written, with no line: the main thread
    // says why and removes what was written.
    converted.result = RewriteResult::kTempUnwritable;
    converted.error.clear();
  }
}

void Upgrade::wait_rewrite() { rewriters_->wait(); }

// A new text that could not be written ends the batch there, as if the
// records after it had never been read.
void Upgrade::cut_at_failure(Batch& batch) {
  auto failed = std::find_if(
      batch.records.begin(), batch.records.end(), [](const Converted& c) {
        return c.result == RewriteResult::kTempUnwritable;
      });
  if (failed == batch.records.end()) return;
  batch.stop = failed->error;
  if (batch.stop.empty()) {
    std::string temp_path = mail_.path_of(message_temp_name(failed->msg_num));
    remove_temp(temp_path);
    batch.stop = error_line("write", temp_path, error_text(ENOMEM));
  }
  batch.last = true;
  for (auto later = failed + 1; later != batch.records.end(); ++later) {
    if (!later->indexed_again && later->result == RewriteResult::kWritten) {
      remove_temp(mail_.path_of(message_temp_name(later->msg_num)));
    }
  }
  // Those messages count as not handled, for the room they take no more.
  batch.records.erase(failed, batch.records.end());
}

bool Upgrade::commit_batch(Batch& batch) {
  if (batch.records.empty()) return true;
  // The new texts and their names must be on stable storage before the
  // journal says they exist.
  bool rewritten = false;
  for (const Converted& converted : batch.records) {
    rewritten |=
        !converted.indexed_again && converted.result == RewriteResult::kWritten;
  }
  int error = 0;
  if (rewritten && (error = fs_.sync_file_system(mail_.path())) != 0) {
    report(error_line("sync", mail_.path(), error_text(error)));
    discard_batch(batch);
    return false;
  }
  std::vector<std::uint8_t> records;
  records.reserve(batch.records.size() * kIdxSize);
  for (const Converted& converted : batch.records) {
    records.insert(records.end(), converted.record.begin(),
                   converted.record.end());
  }
  if ((error = journal_->append(records)) != 0) {
    report(error_line("write", journal_->path(), error_text(error)));
    discard_batch(batch);
    return false;
  }
  for (const Converted& converted : batch.records) {
    if (converted.indexed_again) {
      ++extra_records_[converted.msg_num];
    } else if (converted.result == RewriteResult::kWritten) {
      if (!replace_message(converted.msg_num)) return false;
    } else {
      // The record is kept; the message file stays as it was.
      report(converted.error);
      ++failed_messages_;
    }
  }
  return true;
}

void Upgrade::discard_batch(Batch& batch) {
  // Records of the batch may have reached the journal; while one might be
  // there its new text must stay, for a rerun renames what the journal
  // names. Once the journal is cut back for certain, no record names them.
  if (journal_->cut_back() != 0) return;
  remove_texts(batch);
}

void Upgrade::remove_texts(const Batch& batch) {
  for (const Converted& converted : batch.records) {
    if (!converted.indexed_again &&
        converted.result == RewriteResult::kWritten) {
      remove_temp(mail_.path_of(message_temp_name(converted.msg_num)));
    }
  }
}

bool Upgrade::replace_message(std::uint16_t msg_num) {
  std::string temp_path = mail_.path_of(message_temp_name(msg_num));
  std::string path = mail_.path_of(message_name(msg_num));
  // Only speed hangs on the hold: without it the rename frees the old
  // file itself.
  std::unique_ptr<File> old_file;
  static_cast<void>(fs_.open(path, OpenMode::kHold, old_file));
  if (int error = fs_.rename(temp_path, path)) {
    return fail_rename(temp_path, path, error);
  }
  progress_.converted(msg_num);
  if (old_file) closer_->close_later(std::move(old_file));
  return true;
}

bool Upgrade::replace_index() {
  closer_->finish();
  int error = journal_->close(index_metadata_);
  if (error != 0) return fail("write", journal_->path(), error);
  if (has_mail_dir_ && (error = fs_.sync_directory(mail_.path())) != 0) {
    return fail("sync", mail_.path(), error);
  }
  index_.reset();
  if ((error = fs_.rename(journal_->path(), index_path_)) != 0) {
    return fail_rename(journal_->path(), index_path_, error);
  }
  if ((error = fs_.sync_directory(pms_.path())) != 0) {
    return fail("sync", pms_.path(), error);
  }
  return true;
}

}  // namespace

int run_upgrade(FileSystem& fs, Clock& clock, const std::string& base_dir,
                std::FILE* out, std::FILE* err, const UpgradeOptions& options) {
  Progress progress(out);
  int status;
  // Only the system can throw here, when it has no memory left: the run
  // ends as if killed, which the store is made to survive.
  try {
    Upgrade upgrade(fs, clock, progress, err, options);
    status = upgrade.run(base_dir);
  } catch (const std::exception& e) {
    std::string store = Directory(base_dir).path_of(kStoreDir);
    std::fprintf(err, "error : cannot upgrade '%s': %s\n", store.c_str(),
                 e.what());
    status = kExitFailure;
  }
  // Reported last, after whatever else the run had to say.
  if (progress.error() != 0) {
    std::fprintf(err, "%s\n", progress.loss_line().c_str());
    status = kExitFailure;
  }
  return status;
}

int check_upgrade(FileSystem& fs, Clock& clock, const std::string& base_dir,
                  std::FILE* out, std::FILE* err,
                  const UpgradeOptions& options) {
  StoreReport report;
  report.store = Directory(base_dir).path_of(kStoreDir);
  {
    Progress progress(out);  // a check prints no progress
    Upgrade upgrade(fs, clock, progress, err, options, &report);
    upgrade.check(base_dir);
  }
  std::string text = format_report(report);
  if (std::fputs(text.c_str(), out) == EOF || std::fflush(out) != 0) {
    std::fprintf(err, "%s\n",
                 error_line("write", "the report", error_text(errno)).c_str());
    return kExitFailure;
  }
  return report_status(report);
}

}  // namespace mbx
