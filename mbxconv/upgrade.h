// The upgrade of a mailbox store to layout version 1.42, from start to end.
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
