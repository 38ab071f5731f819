// The room an upgrade needs, and asking the file systems for it.
//
// The run needs, at its peak: on the mail directory's file system, the new
// texts of three batches in a row, each at the most its rewrite can write,
// in whole blocks, with their directory entries; on pms's, the rest of the
// new index and the new system record. Three, for a new text takes room of
// its own until its rename and, after it, until the old file it replaced is
// closed: while one batch is rewritten the one before waits for its
// renames, and held old files are at most a batch's worth, of that one and
// the one before it. When both directories are on one file system, it must
// have room for both needs.
#ifndef MBXCONV_ROOM_H_
#define MBXCONV_ROOM_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mbxconv/errors.h"
#include "mbxconv/file_system.h"

namespace mbx {

// A record of the old index still to convert, as the room counts it.
struct RecordText {
  std::uint16_t msg_num = 0;
  // The record is its message's first and the message file is there: its
  // text is rewritten.
  bool rewritten = false;
  std::uint64_t old_size = 0;
  // The FAT directory entries of its new text's name.
  std::uint64_t fat_entries = 0;
};

// A file system the run writes on, by a directory there: what the run
// needs there, and the room it has.
struct RoomUse {
  std::string path;
  std::uint64_t need = 0;
  std::uint64_t available = 0;
};

// What a run needs, in bytes and in FAT directory entries.
struct RoomNeed {
  std::uint64_t pms = 0;
  std::uint64_t mail = 0;
  std::uint64_t mail_entries = 0;
};

// The need of a run that converts |records| in batches of |batch_messages|
// after |journaled| records already in the journal, with the block sizes
// of the two file systems (0 counts as 1), and, unless |stamped|, the new
// system record.
RoomNeed room_need(std::span<const RecordText> records,
                   std::size_t batch_messages, std::size_t journaled,
                   bool stamped, std::uint64_t pms_block,
                   std::uint64_t mail_block);

// statvfs answers for the disk, not for the runner's quota, and FAT may
// not find the clusters it counts free: the file systems are asked for the
// room itself, by scratch files in the directories the run writes in, all
// at once, and the files removed. Returns nothing when each had its share,
// or why not, naming the store |store|.
std::optional<Problem> reserve(FileSystem& fs, const std::string& store,
                               std::span<const Reservation> wanted);

}  // namespace mbx

#endif  // MBXCONV_ROOM_H_
