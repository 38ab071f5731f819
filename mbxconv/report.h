// What `mbxconv --check` tells about a store: what a run would find there,
// what it would write, and what it would refuse or meet, gathered by the
// run's own checks and printed as a short report.
#ifndef MBXCONV_REPORT_H_
#define MBXCONV_REPORT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "mbxconv/room.h"

namespace mbx {

struct StoreReport {
  enum class State { kUnknown, kBusy, kOld, kInterrupted, kUpgraded };

  std::string store;  // the path of "pms"
  State state = State::kUnknown;
  // An interrupted upgrade: records already in the new index.
  std::size_t journaled = 0;
  // Whole records of the old index.
  std::size_t records = 0;

  // What will be written; set once the station identity has been read.
  bool station_read = false;
  std::string callsign;
  std::string home_mailbox;
  std::string first_mid;     // of the first record to convert, or empty
  std::string first_header;  // of the first message to rewrite, or empty

  // Set once the index has been read to its end.
  bool counted = false;
  std::size_t to_rewrite = 0;
  std::vector<std::uint16_t> missing;        // records without a message
  std::vector<std::uint16_t> indexed_again;  // records of a message before
  std::uint64_t fragment = 0;    // bytes after the last whole record
  std::size_t unterminated = 0;  // records with a field that fills its width

  std::vector<RoomUse> rooms;
  // "'path': what" for each file whose owner or group the runner cannot
  // keep, and each file it cannot read or replace.
  std::vector<std::string> cannot_keep;
  std::vector<std::string> unusable;

  // The line with which a run would refuse, as the run prints it: the
  // first refusal found, for a run stops there.
  std::vector<std::string> refusals;
};

// Status 0 when a run would convert the store (or find nothing to do) with
// nothing to report, 1 otherwise.
int report_status(const StoreReport& report);

// The report, one "name: value" line per fact, the refusals, and a last
// line that says what a run would do.
std::string format_report(const StoreReport& report);

}  // namespace mbx

#endif  // MBXCONV_REPORT_H_
