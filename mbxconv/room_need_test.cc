// The room a run needs, counted from the records still to convert: whole
// blocks per new text and per batch, the three batches in a row that hold
// the most, the rest of the new index and the new system record.
#include <gtest/gtest.h>

#include <vector>

#include "mbxconv/rewrite.h"
#include "mbxconv/room.h"

namespace mbx {
namespace {

// A message of 100 bytes, whose new text and name fit one block of 4 KB
// with room to spare; each takes a block and, for its name, part of
// another, so a batch of one takes two blocks.
constexpr RecordText kText{1, true, 100, 1};
constexpr RecordText kMissing{2, false, 0, 0};

TEST(RoomNeed, CountsBlocksBatchesAndTheIndex) {
  struct Case {
    const char* what;
    std::vector<RecordText> records;
    std::size_t batch_messages;
    std::size_t journaled;
    bool stamped;
    std::uint64_t block;
    RoomNeed need;
  } cases[] = {
      {"nothing to convert: the system record and its two names",
       {},
       512,
       0,
       false,
       4096,
       {4096 + 64, 0, 0}},
      {"one text: its blocks and the batch's, rounded twice",
       {kText},
       512,
       0,
       false,
       4096,
       {4096 + 4096 + 64, 8192, 1}},
      {"batches of one: the three in a row that hold the most",
       {kText, kText, kMissing, kText, kText, kText},
       1,
       0,
       true,
       4096,
       {4096, 3 * 8192, 3}},
      {"a missing message takes no room in its batch",
       {kText, kText, kMissing, kText, kMissing, kMissing},
       1,
       0,
       true,
       4096,
       {4096, 2 * 8192, 2}},
      {"finishing: only the index's blocks still to come",
       {kText},
       512,
       20,
       true,
       4096,
       {8192 - 4096, 8192, 1}},
      {"finishing inside the index's last block",
       {kMissing, kMissing},
       512,
       3,
       true,
       4096,
       {0, 0, 0}},
      {"a block size of 0 counts as bytes",
       {kText},
       512,
       0,
       false,
       0,
       {200 + 8 + 64, rewritten_size_bound(100) + 32, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RoomNeed need = room_need(c.records, c.batch_messages, c.journaled,
                              c.stamped, c.block, c.block);
    EXPECT_EQ(need.pms, c.need.pms);
    EXPECT_EQ(need.mail, c.need.mail);
    EXPECT_EQ(need.mail_entries, c.need.mail_entries);
  }
}

TEST(RoomNeed, CountsTheFatEntriesOfTheBusiestBatches) {
  // Batches of two: 1 + 2, 3 + 0 (a message not rewritten has no name),
  // then 4; the three take 10. Batches of one: 1, 2, 3, 0, 4, of which
  // 3, 0 and 4 take the most.
  std::vector<RecordText> records = {{1, true, 1, 1},
                                     {2, true, 1, 2},
                                     {3, true, 1, 3},
                                     {4, false, 0, 5},
                                     {5, true, 1, 4}};
  EXPECT_EQ(room_need(records, 2, 0, true, 512, 512).mail_entries, 10u);
  EXPECT_EQ(room_need(records, 1, 0, true, 512, 512).mail_entries, 7u);
}

}  // namespace
}  // namespace mbx
