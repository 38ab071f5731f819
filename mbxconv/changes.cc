#include "mbxconv/changes.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "mbxconv/closer.h"
#include "mbxconv/records.h"
#include "mbxconv/rewrite.h"
#include "mbxconv/store.h"
#include "mbxconv/workers.h"

namespace mbx {

namespace {

class Changes {
 public:
  Changes(FileSystem& fs, Clock& clock, FoundStore& found, Plan& plan,
          Progress& progress, std::FILE* err, const UpgradeOptions& options)
      : fs_(fs),
        clock_(clock),
        found_(found),
        plan_(plan),
        progress_(progress),
        err_(err),
        batch_messages_(std::max<std::size_t>(options.batch_messages, 1)),
        threads_(options.startable_threads) {
    // The threads are started before the first change, once for the run,
    // the rewriting ones first. Held files wait for a thread only up to one
    // batch in all, which the room check counts on.
    rewriters_ = std::make_unique<Workers>(options.rewrite_threads, threads_);
    std::size_t waiting = batch_messages_ > options.close_threads
                              ? batch_messages_ - options.close_threads
                              : 0;
    closer_ =
        std::make_unique<Closer>(options.close_threads, waiting, threads_);
  }

  int run();

 private:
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

  void report(const Problem& problem) {
    progress_.flush();  // what was done before it is said before it
    std::fprintf(err_, "%s\n", message_line(problem).c_str());
  }
  bool fail(const Problem& problem) {
    report(problem);
    return false;
  }

  FileSystem& fs_;
  Clock& clock_;
  FoundStore& found_;
  Plan& plan_;
  Progress& progress_;
  std::FILE* err_;
  const std::size_t batch_messages_;
  ThreadStarter threads_;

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
    // Why the rewrite failed; none when it did not say.
    std::optional<Problem> problem;
  };
  struct Batch {
    std::vector<Converted> records;
    // The index ends with this batch, or the run stops after it with |stop|.
    bool last = false;
    std::optional<Problem> stop;
  };
  // One batch is committed while the next is rewritten.
  std::array<Batch, 2> batches_;
  // Holds each replaced message's old file until its close frees it.
  std::unique_ptr<Closer> closer_;
  // Rewrite a batch while the one before is committed. Last, so that its
  // threads end before the batches go.
  std::unique_ptr<Workers> rewriters_;
};

int Changes::run() {
  bool prepared = found_.interrupted
                      ? resume_journal() && finish_journaled_messages()
                      : start_journal() && stamp_system_record();
  if (!prepared || !convert_records() || !replace_index()) {
    return kExitFailure;
  }
  return failed_messages_ == 0 ? kExitSuccess : kExitFailure;
}

bool Changes::start_journal() {
  if (int error = found_.journal->create(found_.index_metadata.owner)) {
    return fail(cannot("create", found_.journal->path(), error));
  }
  if (int error = fs_.sync_directory(found_.pms.path())) {
    return fail(cannot("sync", found_.pms.path(), error));
  }
  return true;
}

bool Changes::stamp_system_record() {
  SYS sys = found_.sys;
  sys.pms_version = kVersion142;
  std::string temp_path = found_.pms.path_of(kNewSysFile);
  std::unique_ptr<File> temp;
  int error = fs_.open(temp_path, OpenMode::kCreate, temp);
  if (error != 0) return fail(cannot("create", temp_path, error));
  if ((error = temp->write(write_sys(sys))) != 0 ||
      (error = give_metadata(*temp, found_.sys_metadata)) != 0 ||
      (error = temp->sync()) != 0 || (error = temp->close()) != 0) {
    temp.reset();
    remove_temp(temp_path);
    return fail(cannot("write", temp_path, error));
  }
  if ((error = fs_.rename(temp_path, found_.sys_path)) != 0) {
    remove_temp(temp_path);
    return fail(cannot_rename(temp_path, found_.sys_path, error));
  }
  if ((error = fs_.sync_directory(found_.pms.path())) != 0) {
    return fail(cannot("sync", found_.pms.path(), error));
  }
  return true;
}

bool Changes::resume_journal() {
  if (int error = found_.journal->resume(plan_.journaled)) {
    return fail(cannot("write", found_.journal->path(), error));
  }
  return true;
}

bool Changes::finish_journaled_messages() {
  for (std::uint16_t msg_num : plan_.journaled_missing) {
    report(cannot("open", found_.mail.path_of(message_name(msg_num)), ENOENT));
    ++failed_messages_;
  }
  for (std::uint16_t msg_num : plan_.pending) {
    if (!replace_message(msg_num)) return false;
  }
  return true;
}

bool Changes::convert_records() {
  bool converted = convert_batches();
  // One line per message, however many records it has.
  for (const auto& [msg_num, extra] : extra_records_) {
    Problem note;
    note.kind = Problem::Kind::kIndexedAgain;
    note.need = msg_num;
    note.have = extra;
    report(note);
  }
  return converted;
}

bool Changes::convert_batches() {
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
    if (current->stop) report(*current->stop);
    if (!commit_batch(*current)) {
      if (more) {
        wait_rewrite();
        remove_texts(*next);
      }
      return false;
    }
    if (!more) return !current->stop;
    std::swap(current, next);
  }
}

void Changes::gather(Batch& batch) {
  batch.records.clear();
  batch.records.reserve(batch_messages_);
  batch.last = false;
  batch.stop.reset();
  FileStream index(*found_.index);
  OldIdxBytes old;
  while (batch.records.size() < batch_messages_) {
    ReadResult result = read_record(index, old);
    if (result != ReadResult::kRecord) {
      // Taking an error for the end would drop the rest of the index.
      if (result == ReadResult::kError) {
        batch.stop = cannot("read", found_.index_path, index.error());
      }
      batch.last = true;
      return;
    }
    OLD_IDX old_record = read_old_idx(old);
    std::uint16_t msg_num = old_record.msg_num;
    bool indexed_again = plan_.handled[msg_num];
    plan_.handled[msg_num] = true;
    // Each header carries the minute its message is converted in, read in
    // index order.
    batch.records.push_back(
        {msg_num,
         indexed_again,
         write_idx(convert_index_record(old_record, found_.settings.bbs_sysop)),
         indexed_again ? LocalTime{} : clock_.local_time(),
         RewriteResult::kWritten,
         {}});
  }
}

void Changes::start_rewrite(Batch& batch) {
  rewriters_->start(batch.records.size(), [this, &batch](std::size_t i) {
    rewrite(batch.records[i]);
  });
}

// On a rewriting thread, where nothing may throw.
void Changes::rewrite(Converted& converted) {
  if (converted.indexed_again) return;
  try {
    Problem problem;
    converted.result = rewrite_message(
        fs_, converted.time, converted.msg_num, found_.settings,
        found_.mail.path_of(message_name(converted.msg_num)),
        found_.mail.path_of(message_temp_name(converted.msg_num)), problem,
        found_.mail_pin.default_acl);
    if (converted.result != RewriteResult::kWritten) {
      converted.problem = std::move(problem);
    }
  } catch (const std::bad_alloc&) {
    // As a text that cannot be written, with no line: the main thread
    // says why and removes what was written.
    converted.result = RewriteResult::kTempUnwritable;
    converted.problem.reset();
  }
}

void Changes::wait_rewrite() { rewriters_->wait(); }

// A new text that could not be written ends the batch there, as if the
// records after it had never been read.
void Changes::cut_at_failure(Batch& batch) {
  auto failed = std::find_if(
      batch.records.begin(), batch.records.end(), [](const Converted& c) {
        return c.result == RewriteResult::kTempUnwritable;
      });
  if (failed == batch.records.end()) return;
  batch.stop = failed->problem;
  if (!batch.stop) {
    std::string temp_path =
        found_.mail.path_of(message_temp_name(failed->msg_num));
    remove_temp(temp_path);
    batch.stop = cannot("write", temp_path, ENOMEM);
  }
  batch.last = true;
  for (auto later = failed + 1; later != batch.records.end(); ++later) {
    if (!later->indexed_again && later->result == RewriteResult::kWritten) {
      remove_temp(found_.mail.path_of(message_temp_name(later->msg_num)));
    }
  }
  // Those messages count as not handled, for the room they take no more.
  batch.records.erase(failed, batch.records.end());
}

bool Changes::commit_batch(Batch& batch) {
  if (batch.records.empty()) return true;
  // The new texts and their names must be on stable storage before the
  // journal says they exist.
  bool rewritten = false;
  for (const Converted& converted : batch.records) {
    rewritten |=
        !converted.indexed_again && converted.result == RewriteResult::kWritten;
  }
  int error = 0;
  if (rewritten && (error = fs_.sync_file_system(found_.mail.path())) != 0) {
    report(cannot("sync", found_.mail.path(), error));
    discard_batch(batch);
    return false;
  }
  std::vector<std::uint8_t> records;
  records.reserve(batch.records.size() * kIdxSize);
  for (const Converted& converted : batch.records) {
    records.insert(records.end(), converted.record.begin(),
                   converted.record.end());
  }
  if ((error = found_.journal->append(records)) != 0) {
    report(cannot("write", found_.journal->path(), error));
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
      if (converted.problem) report(*converted.problem);
      ++failed_messages_;
    }
  }
  progress_.flush();
  return true;
}

void Changes::discard_batch(Batch& batch) {
  // Records of the batch may have reached the journal; while one might be
  // there its new text must stay, for a rerun renames what the journal
  // names. Once the journal is cut back for certain, no record names them.
  if (found_.journal->cut_back() != 0) return;
  remove_texts(batch);
}

void Changes::remove_texts(const Batch& batch) {
  for (const Converted& converted : batch.records) {
    if (!converted.indexed_again &&
        converted.result == RewriteResult::kWritten) {
      remove_temp(found_.mail.path_of(message_temp_name(converted.msg_num)));
    }
  }
}

bool Changes::replace_message(std::uint16_t msg_num) {
  std::string temp_path = found_.mail.path_of(message_temp_name(msg_num));
  std::string path = found_.mail.path_of(message_name(msg_num));
  // Only speed hangs on the hold: without it the rename frees the old
  // file itself.
  std::unique_ptr<File> old_file;
  static_cast<void>(fs_.open(path, OpenMode::kHold, old_file));
  if (int error = fs_.rename(temp_path, path)) {
    return fail(cannot_rename(temp_path, path, error));
  }
  progress_.converted(msg_num);
  if (old_file) closer_->close_later(std::move(old_file));
  return true;
}

bool Changes::replace_index() {
  closer_->finish();
  Journal& journal = *found_.journal;
  int error = journal.close(found_.index_metadata);
  if (error != 0) return fail(cannot("write", journal.path(), error));
  if (found_.has_mail_dir &&
      (error = fs_.sync_directory(found_.mail.path())) != 0) {
    return fail(cannot("sync", found_.mail.path(), error));
  }
  found_.index.reset();
  if ((error = fs_.rename(journal.path(), found_.index_path)) != 0) {
    return fail(cannot_rename(journal.path(), found_.index_path, error));
  }
  if ((error = fs_.sync_directory(found_.pms.path())) != 0) {
    return fail(cannot("sync", found_.pms.path(), error));
  }
  return true;
}

}  // namespace

int make_changes(FileSystem& fs, Clock& clock, FoundStore& found, Plan& plan,
                 Progress& progress, std::FILE* err,
                 const UpgradeOptions& options) {
  Changes changes(fs, clock, found, plan, progress, err, options);
  return changes.run();
}

}  // namespace mbx
