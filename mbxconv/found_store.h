// The store as a run finds it: located, locked, and read as far as the
// checks need, before anything in it is changed.
#ifndef MBXCONV_FOUND_STORE_H_
#define MBXCONV_FOUND_STORE_H_

#include <memory>
#include <optional>
#include <string>

#include "mbxconv/directory.h"
#include "mbxconv/errors.h"
#include "mbxconv/file_system.h"
#include "mbxconv/journal.h"
#include "mbxconv/metadata.h"
#include "mbxconv/records.h"
#include "mbxconv/station.h"

namespace mbx {

// A run takes the lock to write the store; a check shares it with other
// checks, and while it holds it no run starts, so that it reads a store
// that stands still.
enum class LockMode { kExclusive, kShared };

struct FoundStore {
  // "pms", as its base directory spells it, listed under the lock.
  Directory pms;
  // pms and its mail directory, pinned once found, so that a name changed
  // to a link during the run sends no call elsewhere.
  PinnedDirectory pms_pin;
  PinnedDirectory mail_pin;
  std::unique_ptr<Lock> lock;
  // Another run holds the lock.
  bool busy = false;
  std::string sys_path;
  std::string index_path;

  // Set once the system record has been read.
  bool sys_read = false;
  SYS sys;
  Metadata sys_metadata;
  bool stamped = false;
  // Stamped, with a journal: an upgrade to finish.
  bool interrupted = false;

  // Set once the user and configuration files have been read.
  bool station_read = false;
  StationSettings settings;

  // The old index, open at its first record, and its metadata.
  std::unique_ptr<File> index;
  Metadata index_metadata;
  // The mail directory, listed; without one every message counts as
  // missing.
  Directory mail;
  bool has_mail_dir = false;
  // rbxpms.i$$, open at its first record when interrupted.
  std::unique_ptr<Journal> journal;

  // At version 1.42 with nothing left to finish: the rest is not read.
  bool upgraded() const { return stamped && !interrupted; }
};

// Locates "pms" under |base_dir|, locks it as |mode| says and reads what
// the checks need: the system record, and unless the store is upgraded,
// the station's identity from the first user record and the configuration
// file, the old index and the mail directory's listing, and the journal's
// opening. pms and its mail directory are pinned as they are found; either
// reached through a link must be a directory of the account that owns the
// directory holding the link, or of root. A file system that keeps its locks to
// this machine is refused unless |local_lock|. Returns nothing when the store
// was found, or the first problem, with |found| holding what was read before
// it.
std::optional<Problem> find_store(FileSystem& fs, const std::string& base_dir,
                                  LockMode mode, bool local_lock,
                                  FoundStore& found);

}  // namespace mbx

#endif  // MBXCONV_FOUND_STORE_H_
