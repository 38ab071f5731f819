// The upgrade of a mailbox store to layout version 1.42, and the order of
// its effects on the store.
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
// Nothing is changed before everything the run needs has been read and
// checked (found_store.h, plan.h): the system record, the first user
// record, the configuration lines, the old index and, when finishing, the
// new index so far; the runner must be able to keep the owner and group of
// every file it replaces; each file system must have room for the most the
// run can need there at once (room.h), and every message must be a regular
// file; and the runner must be able to write in pms and its mail directory,
// where no directory may stand at a name the run creates. Every file the
// run creates is created exclusively, whatever had its name removed first,
// never followed: a store's owner may plant a link there for a run as root.
// A check (check_upgrade) is a run that ends there: the same checks, with
// the lock shared so that no run starts meanwhile; what they find, a
// refusal included, gathered into a report with what a run would meet on
// its way (survey.h); and nothing written, not even the scratch files that
// measure and reserve the room. The run's threads are started then, once; a
// thread that cannot start only costs speed. Then (changes.h), when
// starting from the beginning:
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
//   6. each msgNNNNN.t$$ is renamed over its message file, in order; then
//      the batch's progress lines are printed.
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
#ifndef MBXCONV_UPGRADE_H_
#define MBXCONV_UPGRADE_H_

#include <cstddef>
#include <cstdio>
#include <limits>
#include <string>

#include "mbxconv/clock.h"
#include "mbxconv/file_system.h"

namespace mbx {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;

// How the run spreads its work, which changes nothing of what it does to
// the store or prints; and what it accepts.
struct UpgradeOptions {
  // Messages committed together: large enough that the syncs cost little
  // per message, small enough that a crash loses little work. Tests lower
  // it to cover many batches with few messages.
  std::size_t batch_messages = 512;
  // Threads that rewrite a batch while the one before it is committed; with
  // none the main thread rewrites it.
  std::size_t rewrite_threads = 4;
  // Threads that close the old files held across their renames.
  std::size_t close_threads = 16;
  // Upgrade a store whose file system keeps its locks to this machine.
  bool local_lock = false;
  // For tests: the threads after this many (rewriting ones first) fail to
  // start, as they do when the system or the account is out of processes.
  std::size_t startable_threads = std::numeric_limits<std::size_t>::max();
};

// Upgrades the store in the directory "pms" under |base_dir|, or finishes
// an upgrade that was interrupted. Prints one progress line per converted
// message on |out| and every other message on |err|. Returns kExitSuccess
// when the whole store is at version 1.42 afterwards and every progress
// line was written.
int run_upgrade(FileSystem& fs, Clock& clock, const std::string& base_dir,
                std::FILE* out, std::FILE* err,
                const UpgradeOptions& options = {});

// Reads the store as run_upgrade does, through the same checks, changing
// nothing, and prints on |out| the report of what a run would find, write,
// refuse and meet (see report.h). Holds the store's lock shared, so that it
// reports a run that is upgrading the store. Returns the report's status.
int check_upgrade(FileSystem& fs, Clock& clock, const std::string& base_dir,
                  std::FILE* out, std::FILE* err,
                  const UpgradeOptions& options = {});

}  // namespace mbx

#endif  // MBXCONV_UPGRADE_H_
