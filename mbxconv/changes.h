// The changes of a run, on a store found and checked: the version stamped
// (or the journal of an interrupted run taken up), the records converted in
// batches, and the new index put in place. The order of these effects, and
// what a crash leaves at each point, is upgrade.h's.
#ifndef MBXCONV_CHANGES_H_
#define MBXCONV_CHANGES_H_

#include <cstdio>

#include "mbxconv/clock.h"
#include "mbxconv/file_system.h"
#include "mbxconv/found_store.h"
#include "mbxconv/plan.h"
#include "mbxconv/progress.h"
#include "mbxconv/upgrade.h"

namespace mbx {

// Makes the changes that |plan| prepared on |found|, whose room has been
// reserved: prints one progress line per converted message through
// |progress| and every other line on |err|. Returns kExitSuccess when the
// whole store is at version 1.42 afterwards with every message rewritten;
// on failure the store is left as upgrade.h says a rerun finishes it.
int make_changes(FileSystem& fs, Clock& clock, FoundStore& found, Plan& plan,
                 Progress& progress, std::FILE* err,
                 const UpgradeOptions& options);

}  // namespace mbx

#endif  // MBXCONV_CHANGES_H_
