/*
 * Computes how much room a conversion takes and asks the file systems for it. room_need walks the
 * records once, gathers them into batches and feeds each batch's bytes and FAT entries to two
 * sliding windows that remember their highest sum. reserve is a separate step: it passes on the
 * reservations its caller made and turns a failure into a Problem.
 */
#include "mbxconv/room.h"

#include <algorithm>
#include <array>

#include "mbxconv/records.h"
#include "mbxconv/rewrite.h"

namespace mbx {

namespace {

// The most room one new name takes in a directory block.
constexpr std::uint64_t kDirectoryEntryBound = 32;

// The most that three batches in a row add up to.
class PeakOfThree {
 public:
  // The slot of the oldest batch is overwritten, so last_ holds the latest three; unused slots are
  // 0, which makes the sum right for one or two batches as well.
  void add(std::uint64_t batch) {
    last_[batches_++ % last_.size()] = batch;
    most_ = std::max(most_, last_[0] + last_[1] + last_[2]);
  }
  std::uint64_t most() const { return most_; }

 private:
  std::array<std::uint64_t, 3> last_{};
  std::size_t batches_ = 0;
  std::uint64_t most_ = 0;
};

// Rounds bytes up to whole blocks of |block|.
struct InBlocks {
  // A block size of 0 becomes 1, which avoids a division by zero and leaves byte counts unrounded.
  explicit InBlocks(std::uint64_t size)
      : block(std::max<std::uint64_t>(size, 1)) {}
  std::uint64_t operator()(std::uint64_t bytes) const {
    return (bytes + block - 1) / block * block;
  }
  std::uint64_t block;
};

}  // namespace

RoomNeed room_need(std::span<const RecordText> records,
                   std::size_t batch_messages, std::size_t journaled,
                   bool stamped, std::uint64_t pms_block,
                   std::uint64_t mail_block) {
  const InBlocks in_mail_blocks(mail_block);
  const InBlocks in_pms_blocks(pms_block);
  batch_messages = std::max<std::size_t>(batch_messages, 1);
  PeakOfThree texts;
  PeakOfThree entries;
  std::uint64_t batch = 0;
  std::uint64_t batch_entries = 0;
  std::size_t in_batch = 0;
  for (const RecordText& record : records) {
    if (record.rewritten) {
      // With blocks of 4096, an old text of 100 bytes has a bound of 460, takes 4096 + 32 here,
      // and the batch is later rounded up to 8192.
      batch += in_mail_blocks(rewritten_size_bound(record.old_size)) +
               kDirectoryEntryBound;
      batch_entries += record.fat_entries;
    }
    if (++in_batch == batch_messages) {
      texts.add(in_mail_blocks(batch));
      entries.add(batch_entries);
      batch = 0;
      batch_entries = 0;
      in_batch = 0;
    }
  }
  // Adds the last, partly filled batch. If the records ended on a batch boundary this adds 0,
  // which cannot raise the peak.
  texts.add(in_mail_blocks(batch));
  entries.add(batch_entries);

  RoomNeed need;
  const std::size_t total = journaled + records.size();
  // Rounding both sizes before subtracting counts only blocks not yet taken: new records that
  // still fit the index's last block need 0.
  need.pms =
      in_pms_blocks(total * kIdxSize) - in_pms_blocks(journaled * kIdxSize);
  if (!stamped) need.pms += in_pms_blocks(kSysSize) + 2 * kDirectoryEntryBound;
  need.mail = texts.most();
  need.mail_entries = entries.most();
  return need;
}

std::optional<Problem> reserve(FileSystem& fs, const std::string& store,
                               std::span<const Reservation> wanted) {
  ReserveFailure failure = reserve_room_for(fs, wanted);
  if (failure.error == 0) return std::nullopt;
  // Failing to remove a scratch file is reported as such, not as a lack of room.
  if (failure.removing) return cannot("remove", failure.path, failure.error);
  Problem problem;
  problem.kind = Problem::Kind::kReservation;
  problem.path = store;
  problem.other = failure.path;
  problem.error = failure.error;
  for (const Reservation& want : wanted) problem.need += want.bytes;
  return problem;
}

}  // namespace mbx
