#include "mbxconv/upgrade.h"

#include <cerrno>
#include <exception>

#include "mbxconv/changes.h"
#include "mbxconv/errors.h"
#include "mbxconv/found_store.h"
#include "mbxconv/plan.h"
#include "mbxconv/progress.h"
#include "mbxconv/report.h"
#include "mbxconv/room.h"
#include "mbxconv/store.h"
#include "mbxconv/survey.h"

namespace mbx {

namespace {

void print(std::FILE* err, const Problem& problem) {
  std::fprintf(err, "%s\n", message_line(problem).c_str());
}

int upgrade(FileSystem& fs, Clock& clock, const std::string& base_dir,
            Progress& progress, std::FILE* err, const UpgradeOptions& options) {
  FoundStore found;
  if (auto problem = find_store(fs, base_dir, LockMode::kExclusive,
                                options.local_lock, found)) {
    print(err, *problem);
    return kExitFailure;
  }
  if (found.upgraded()) {
    Problem note;
    note.kind = Problem::Kind::kUpgraded;
    note.path = found.sys_path;
    print(err, note);
    return kExitSuccess;
  }
  Plan plan;
  auto measure = [&fs](const Directory& dir,
                       Room& room) -> std::optional<Problem> {
    if (!room.block_size_unknown) return std::nullopt;
    if (int error =
            measure_block_size(fs, dir.path_of(kRoomFile), room.block_size)) {
      return cannot("measure the free room of", dir.path(), error);
    }
    return std::nullopt;
  };
  std::optional<Problem> refusal =
      make_plan(fs, found, options.batch_messages, measure, plan);
  if (!refusal) refusal = reserve(fs, found.pms.path(), plan.wanted_room);
  if (refusal) {
    print(err, *refusal);
    return kExitFailure;
  }
  return make_changes(fs, clock, found, plan, progress, err, options);
}

}  // namespace

int run_upgrade(FileSystem& fs, Clock& clock, const std::string& base_dir,
                std::FILE* out, std::FILE* err, const UpgradeOptions& options) {
  Progress progress(out);
  int status;
  // Only the system can throw here, when it has no memory left: the run
  // ends as if killed, which the store is made to survive.
  try {
    status = upgrade(fs, clock, base_dir, progress, err, options);
  } catch (const std::exception& e) {
    progress.flush();
    Problem thrown;
    thrown.kind = Problem::Kind::kThrown;
    thrown.path = Directory(base_dir).path_of(kStoreDir);
    thrown.detail = e.what();
    print(err, thrown);
    status = kExitFailure;
  }
  progress.flush();
  // Reported last, after whatever else the run had to say.
  if (progress.error() != 0) {
    print(err, progress.loss());
    status = kExitFailure;
  }
  return status;
}

int check_upgrade(FileSystem& fs, Clock& clock, const std::string& base_dir,
                  std::FILE* out, std::FILE* err,
                  const UpgradeOptions& options) {
  FoundStore found;
  Plan plan;
  std::optional<Problem> refusal =
      find_store(fs, base_dir, LockMode::kShared, options.local_lock, found);
  // The shared lock needs only to read the file; the run's opens it to
  // write. A check that cannot have that one still reads what the store
  // holds, under the shared lock, and tells it besides.
  std::optional<Problem> lock_refusal;
  if (found.lock) {
    std::string config = found.pms.path_of(kConfigFile);
    if (int error = fs.may_write(config)) {
      lock_refusal = cannot("lock", config, error);
    }
  }
  // Measuring writes a file; a check, which writes nothing, counts in the
  // unit reported.
  auto keep_unit = [](const Directory&, Room&) -> std::optional<Problem> {
    return std::nullopt;
  };
  if (!refusal && !found.upgraded()) {
    refusal = make_plan(fs, found, options.batch_messages, keep_unit, plan);
  }
  StoreReport report = survey(fs, clock, found, plan, lock_refusal, refusal);
  std::string text = format_report(report);
  if (std::fputs(text.c_str(), out) == EOF || std::fflush(out) != 0) {
    print(err, cannot("write", "the report", error_text(errno)));
    return kExitFailure;
  }
  return report_status(report);
}

}  // namespace mbx
