// The upgrade run and the order of its effects on the store.
//
// The store itself tells a run where an earlier one stopped:
//
//   system record       rbxpms.i$$   state
//   6 bytes             any          old layout: start from the beginning
//   8 bytes, 142        present      interrupted: finish the upgrade
//   8 bytes, 142        absent       version 1.42: nothing to do
//
// Nothing is changed before everything the run needs has been read and
// checked: the system record, the first user record, the configuration
// lines, the old index and, when finishing, the new index so far. Then, when
// starting from the beginning:
//
//   1. rbxpms.i$$ is created empty and synced, with its directory, so that
//      the store reads "interrupted" from the moment the version is stamped;
//   2. the new system record is written to rbxpms.s$$, synced, renamed over
//      the old one, and the directory synced.
//
// rbxpms.i$$, the new index, is also the journal of the conversion. The old
// records are taken in file order; a message indexed more than once is
// rewritten for its first record only, so that it gets one header. The
// records are converted in batches of up to kBatchMessages, so that a batch
// costs two syncs rather than each message its own:
//
//   3. each message of the batch is rewritten into msgNNNNN.t$$;
//   4. the file system is synced, which puts the new texts and their names
//      on stable storage;
//   5. the batch's records are appended to rbxpms.i$$, which is synced;
//   6. each msgNNNNN.t$$ is renamed over its message file, in order, and
//      the progress line printed.
//
// So after a crash, a message with a record in the journal has its new text
// either in place or, complete, in msgNNNNN.t$$ (a crash between 5 and 6);
// a message with no record in the journal still has its old text in place,
// and at most a msgNNNNN.t$$ that is not trusted and gets overwritten. A
// run that finishes an upgrade checks every journal record against the
// conversion of its old record and refuses a journal that disagrees, drops
// a fragment of a record at the journal's end, completes a pending rename of
// step 6, and goes on with the first old record that is not in the journal.
// A run that stops on an error commits the batch gathered so far first.
//
// At the end:
//
//   7. rbxpms.i$$ is synced and closed, and the mail directory synced, so
//      that every rename of step 6 is on stable storage;
//   8. rbxpms.i$$ is renamed over the old index, and the directory synced.
//
// The old index is only read until step 8.
#include "mbxconv/upgrade.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/dos_text.h"
#include "mbxconv/durable_file.h"
#include "mbxconv/rewrite.h"
#include "mbxconv/station.h"
#include "mbxconv/store.h"

namespace mbx {

namespace {

constexpr std::size_t kMessageNumbers = 65536;
// Large enough that the syncs cost little per message, small enough that a
// crash loses little work.
constexpr std::size_t kBatchMessages = 256;

using IdxBytes = std::array<std::uint8_t, kIdxSize>;
using OldIdxBytes = std::array<std::uint8_t, kOldIdxSize>;

class Upgrade {
 public:
  Upgrade(Clock& clock, std::FILE* out, std::FILE* err)
      : clock_(clock), out_(out), err_(err), handled_(kMessageNumbers) {}

  int run(const std::string& base_dir);

 private:
  // Checks, before any change.
  bool find_store(const std::string& base_dir);
  bool read_system_record();
  bool read_station();
  bool open_index();
  bool list_mail();
  bool check_journal();

  // Changes.
  bool start_journal();
  bool stamp_system_record();
  bool reopen_journal();
  bool finish_journaled_messages();
  bool convert_records();
  bool convert_message(std::uint16_t msg_num, const IdxBytes& record);
  bool commit_batch();
  // Commits the batch gathered so far, then fails with |line|.
  bool stop(const std::string& line) {
    commit_batch();
    return fail(line);
  }
  bool replace_message(std::uint16_t msg_num);
  bool replace_index();

  void report(const std::string& line) {
    std::fprintf(err_, "%s\n", line.c_str());
  }
  bool fail(const std::string& line) {
    report(line);
    return false;
  }
  bool fail_rename(const std::string& from, const std::string& to,
                   const std::string& reason) {
    return fail("error : cannot rename '" + from + "' to '" + to +
                "': " + reason);
  }

  Clock& clock_;
  std::FILE* out_;
  std::FILE* err_;

  Directory pms_;
  Directory mail_;
  bool has_mail_dir_ = false;
  std::string sys_path_;
  std::string index_path_;
  std::string journal_path_;

  SYS sys_;
  bool stamped_ = false;
  bool interrupted_ = false;
  StationSettings settings_;
  dos::UniqueFile index_;
  dos::UniqueFile journal_;

  // Records in the journal when the run started.
  std::size_t journaled_ = 0;
  // Message numbers whose first record has been handled.
  std::vector<bool> handled_;
  // Journaled messages whose new text still waits in msgNNNNN.t$$.
  std::vector<std::uint16_t> pending_;
  // Journaled messages without a message file.
  std::vector<std::uint16_t> missing_;
  int failed_messages_ = 0;

  // A converted record whose effects wait for its batch to be committed.
  struct Converted {
    enum class Kind { kRewritten, kUnreadable, kIndexedAgain };
    Kind kind;
    std::uint16_t msg_num;
    IdxBytes record;
    std::string error;  // kUnreadable: the line that says why
  };
  std::vector<Converted> batch_;
};

int Upgrade::run(const std::string& base_dir) {
  if (!find_store(base_dir) || !read_system_record()) return kExitFailure;
  if (stamped_ && !interrupted_) {
    report("note : '" + sys_path_ +
           "' is already at version 1.42; nothing converted");
    return kExitSuccess;
  }
  if (!read_station() || !open_index() || !list_mail()) return kExitFailure;
  if (interrupted_ && !check_journal()) return kExitFailure;

  bool prepared = interrupted_ ? reopen_journal() && finish_journaled_messages()
                               : start_journal() && stamp_system_record();
  if (!prepared || !convert_records() || !replace_index()) {
    return kExitFailure;
  }
  return failed_messages_ == 0 ? kExitSuccess : kExitFailure;
}

bool Upgrade::find_store(const std::string& base_dir) {
  Directory base(base_dir);
  std::string reason;
  if (!base.list(reason)) return fail(error_line("read", base_dir, reason));
  pms_ = Directory(base.path_of(kStoreDir));
  if (!base.has(kStoreDir)) {
    return fail(error_line("open", pms_.path(), std::strerror(ENOENT)));
  }
  if (!pms_.list(reason)) return fail(error_line("read", pms_.path(), reason));
  sys_path_ = pms_.path_of(kSysFile);
  index_path_ = pms_.path_of(kIndexFile);
  journal_path_ = pms_.path_of(kNewIndexFile);
  interrupted_ = pms_.has(kNewIndexFile);
  return true;
}

bool Upgrade::read_system_record() {
  dos::UniqueFile file = dos::open_file(sys_path_, "rb");
  if (!file) return fail(error_line("open", sys_path_, errno_text()));
  // One byte more than a whole record, to tell a longer file.
  std::array<std::uint8_t, kSysSize + 1> bytes{};
  std::size_t size = std::fread(bytes.data(), 1, bytes.size(), file.get());
  if (std::ferror(file.get())) {
    return fail(error_line("read", sys_path_, "read error"));
  }
  std::span<const std::uint8_t> read(bytes);
  if (size == kOldSysSize) {
    sys_ = read_old_sys(read.first<kOldSysSize>());
    // A new index left by a run that stopped before stamping is stale.
    interrupted_ = false;
    return true;
  }
  if (size == kSysSize) {
    sys_ = read_sys(read.first<kSysSize>());
    if (sys_.pms_version == kVersion142) {
      stamped_ = true;
      return true;
    }
  }
  return fail(error_line("upgrade", sys_path_,
                         "it is neither an old system record of 6 bytes "
                         "nor one of version 1.42"));
}

bool Upgrade::read_station() {
  std::string problem;
  if (sys_.num_users > 0) {
    std::string usr_path = pms_.path_of(kUserFile);
    dos::UniqueFile usr = dos::open_file(usr_path, "rb");
    if (!usr) return fail(error_line("open", usr_path, errno_text()));
    if (!read_sysop_homebbs(usr.get(), sys_.num_users, settings_, problem)) {
      return fail(error_line("read", usr_path, problem));
    }
  }
  std::string cfg_path = pms_.path_of(kConfigFile);
  dos::UniqueFile cfg = dos::open_file(cfg_path, "rb");
  if (!cfg) return fail(error_line("open", cfg_path, errno_text()));
  if (!read_station_settings(cfg.get(), settings_, problem)) {
    return fail(error_line("read", cfg_path, problem));
  }
  return true;
}

bool Upgrade::open_index() {
  index_ = dos::open_file(index_path_, "rb");
  if (!index_) return fail(error_line("open", index_path_, errno_text()));
  return true;
}

bool Upgrade::list_mail() {
  // Without a mail directory every indexed message counts as missing.
  mail_ = Directory(pms_.path_of(kMailDir));
  has_mail_dir_ = pms_.has(kMailDir);
  std::string reason;
  if (has_mail_dir_ && !mail_.list(reason)) {
    return fail(error_line("read", mail_.path(), reason));
  }
  return true;
}

bool Upgrade::check_journal() {
  journal_ = dos::open_file(journal_path_, "r+b");
  if (!journal_) return fail(error_line("open", journal_path_, errno_text()));
  IdxBytes entry;
  OldIdxBytes old;
  for (;;) {
    ReadResult in_journal = read_record(journal_.get(), entry);
    if (in_journal == ReadResult::kError) {
      return fail(error_line("read", journal_path_, "read error"));
    }
    if (in_journal == ReadResult::kEnd) return true;
    ReadResult in_index = read_record(index_.get(), old);
    if (in_index == ReadResult::kError) {
      return fail(error_line("read", index_path_, "read error"));
    }
    OLD_IDX old_record;
    if (in_index == ReadResult::kRecord) old_record = read_old_idx(old);
    if (in_index == ReadResult::kEnd ||
        write_idx(convert_index_record(old_record, settings_.bbs_sysop)) !=
            entry) {
      return fail(error_line("resume from", journal_path_,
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

bool Upgrade::start_journal() {
  std::string reason;
  journal_ = dos::open_file(journal_path_, "wb");
  if (!journal_) return fail(error_line("create", journal_path_, errno_text()));
  if (!sync_file(journal_.get(), reason)) {
    return fail(error_line("write", journal_path_, reason));
  }
  if (!sync_directory(pms_.path(), reason)) {
    return fail(error_line("sync", pms_.path(), reason));
  }
  return true;
}

bool Upgrade::stamp_system_record() {
  sys_.pms_version = kVersion142;
  std::string temp_path = pms_.path_of(kNewSysFile);
  std::string reason;
  dos::UniqueFile temp = dos::open_file(temp_path, "wb");
  if (!temp) return fail(error_line("create", temp_path, errno_text()));
  if (!write_bytes(temp.get(), write_sys(sys_), reason) ||
      !sync_and_close(std::move(temp), reason)) {
    temp.reset();
    std::remove(temp_path.c_str());
    return fail(error_line("write", temp_path, reason));
  }
  if (!rename_file(temp_path, sys_path_, reason)) {
    std::remove(temp_path.c_str());
    return fail_rename(temp_path, sys_path_, reason);
  }
  if (!sync_directory(pms_.path(), reason)) {
    return fail(error_line("sync", pms_.path(), reason));
  }
  return true;
}

bool Upgrade::reopen_journal() {
  // Appending starts after the last whole record; a fragment left by a
  // failed append is cut off.
  auto end = static_cast<off_t>(journaled_ * kIdxSize);
  if (fseeko(journal_.get(), end, SEEK_SET) != 0 ||
      ftruncate(fileno(journal_.get()), end) != 0) {
    return fail(error_line("write", journal_path_, errno_text()));
  }
  return true;
}

bool Upgrade::finish_journaled_messages() {
  for (std::uint16_t msg_num : missing_) {
    report(error_line("open", mail_.path_of(message_name(msg_num)),
                      std::strerror(ENOENT)));
    ++failed_messages_;
  }
  for (std::uint16_t msg_num : pending_) {
    if (!replace_message(msg_num)) return false;
  }
  return true;
}

bool Upgrade::convert_records() {
  batch_.reserve(kBatchMessages);
  OldIdxBytes old;
  for (;;) {
    switch (read_record(index_.get(), old)) {
      case ReadResult::kRecord:
        break;
      case ReadResult::kEnd:
        return commit_batch();
      case ReadResult::kError:
        // Taking this for the end would drop the rest of the index.
        return stop(error_line("read", index_path_, "read error"));
    }
    OLD_IDX old_record = read_old_idx(old);
    IdxBytes record =
        write_idx(convert_index_record(old_record, settings_.bbs_sysop));
    std::uint16_t msg_num = old_record.msg_num;
    if (handled_[msg_num]) {
      batch_.push_back({Converted::Kind::kIndexedAgain, msg_num, record, {}});
    } else {
      handled_[msg_num] = true;
      if (!convert_message(msg_num, record)) return false;
    }
    if (batch_.size() == kBatchMessages && !commit_batch()) return false;
  }
}

bool Upgrade::convert_message(std::uint16_t msg_num, const IdxBytes& record) {
  std::string error;
  switch (rewrite_message(clock_, msg_num, settings_,
                          mail_.path_of(message_name(msg_num)),
                          mail_.path_of(message_temp_name(msg_num)), error)) {
    case RewriteResult::kWritten:
      batch_.push_back({Converted::Kind::kRewritten, msg_num, record, {}});
      return true;
    case RewriteResult::kSourceUnreadable:
      // The record is kept; the message file stays as it was.
      batch_.push_back(
          {Converted::Kind::kUnreadable, msg_num, record, std::move(error)});
      return true;
    case RewriteResult::kTempUnwritable:
      break;
  }
  return stop(error);
}

bool Upgrade::commit_batch() {
  if (batch_.empty()) return true;
  std::string reason;
  // The new texts and their names must be on stable storage before the
  // journal says they exist.
  bool rewritten = false;
  for (const Converted& converted : batch_) {
    rewritten |= converted.kind == Converted::Kind::kRewritten;
  }
  if (rewritten && !sync_file_system(mail_.path(), reason)) {
    return fail(error_line("sync", mail_.path(), reason));
  }
  // When the append fails a record may still have reached the journal, so
  // the new texts stay in msgNNNNN.t$$: a rerun renames one if its record
  // is there and overwrites it if not.
  for (const Converted& converted : batch_) {
    if (!write_bytes(journal_.get(), converted.record, reason)) {
      return fail(error_line("write", journal_path_, reason));
    }
  }
  if (!sync_file(journal_.get(), reason)) {
    return fail(error_line("write", journal_path_, reason));
  }
  for (const Converted& converted : batch_) {
    switch (converted.kind) {
      case Converted::Kind::kRewritten:
        if (!replace_message(converted.msg_num)) return false;
        break;
      case Converted::Kind::kUnreadable:
        report(converted.error);
        ++failed_messages_;
        break;
      case Converted::Kind::kIndexedAgain:
        report("note : message " + std::to_string(converted.msg_num) +
               " is indexed more than once; its text was rewritten once");
        break;
    }
  }
  batch_.clear();
  return true;
}

bool Upgrade::replace_message(std::uint16_t msg_num) {
  std::string temp_path = mail_.path_of(message_temp_name(msg_num));
  std::string path = mail_.path_of(message_name(msg_num));
  std::string reason;
  if (!rename_file(temp_path, path, reason)) {
    return fail_rename(temp_path, path, reason);
  }
  std::fprintf(out_, "Converted message %u ok\n", unsigned{msg_num});
  std::fflush(out_);
  return true;
}

bool Upgrade::replace_index() {
  std::string reason;
  if (!sync_and_close(std::move(journal_), reason)) {
    return fail(error_line("write", journal_path_, reason));
  }
  if (has_mail_dir_ && !sync_directory(mail_.path(), reason)) {
    return fail(error_line("sync", mail_.path(), reason));
  }
  index_.reset();
  if (!rename_file(journal_path_, index_path_, reason)) {
    return fail_rename(journal_path_, index_path_, reason);
  }
  if (!sync_directory(pms_.path(), reason)) {
    return fail(error_line("sync", pms_.path(), reason));
  }
  return true;
}

}  // namespace

int run_upgrade(Clock& clock, const std::string& base_dir, std::FILE* out,
                std::FILE* err) {
  Upgrade upgrade(clock, out, err);
  return upgrade.run(base_dir);
}

}  // namespace mbx
