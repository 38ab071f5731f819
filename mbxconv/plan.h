// The checks a run makes before its first change, on the store as found:
// the journal against the old index, the owners the runner must keep, the
// kinds of the message files, the room and the FAT directory entries, and
// the directories the run writes in. They read, and write nothing but what
// |measure| writes; they give the plan of the changes, or the first
// refusal, with what they found before it.
#ifndef MBXCONV_PLAN_H_
#define MBXCONV_PLAN_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mbxconv/errors.h"
#include "mbxconv/file_system.h"
#include "mbxconv/found_store.h"
#include "mbxconv/room.h"

namespace mbx {

inline constexpr std::size_t kMessageNumbers = 65536;

struct Plan {
  // Records in the journal when the run started, agreeing with the old
  // index's first ones.
  std::size_t journaled = 0;
  // Message numbers whose first record is in the journal.
  std::vector<bool> handled = std::vector<bool>(kMessageNumbers);
  // Journaled messages whose new text still waits in msgNNNNN.t$$, and
  // those without a message file.
  std::vector<std::uint16_t> pending;
  std::vector<std::uint16_t> journaled_missing;

  // Every file whose owner or group the runner cannot keep; a run refuses
  // at the first.
  std::vector<Problem> owners_lost;

  // Set once the rest of the index has been read to its end.
  bool counted = false;
  // Its records, in file order, and what they hold that a run reports.
  std::vector<RecordText> records;
  std::vector<std::uint16_t> missing;        // first records without a file
  std::vector<std::uint16_t> indexed_again;  // each such message once
  std::size_t unterminated = 0;  // records with a field that fills its width
  std::string first_mid;         // of the first record, or empty

  // The room, once it was counted: for each file system the need beside
  // the room it has, and what the run asks for in each directory.
  std::vector<RoomUse> rooms;
  std::vector<Reservation> wanted_room;
};

// Learns the block size of the file system that holds |dir| where |room|
// does not tell it: a run writes a scratch file there
// (measure_block_size); a check, which writes nothing, keeps the unit
// reported.
using MeasureBlocks =
    std::function<std::optional<Problem>(const Directory& dir, Room& room)>;

// Checks |found|, which must be found and not upgraded, for a run in
// batches of |batch_messages|; fills |plan| as it goes. Returns nothing
// when a run may start, else its refusal: the first owner it cannot keep,
// or the first other problem, at which the checks stop. |measure| is
// called only while there is no refusal.
std::optional<Problem> make_plan(FileSystem& fs, const FoundStore& found,
                                 std::size_t batch_messages,
                                 const MeasureBlocks& measure, Plan& plan);

}  // namespace mbx

#endif  // MBXCONV_PLAN_H_
