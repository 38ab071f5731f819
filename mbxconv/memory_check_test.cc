// mbxconv --check on the file system in memory: the report, line by line,
// of a store with a little of everything a run would report; a refusal
// told in the run's own words; a run that holds the store; and no call that
// changes anything, on stores of every state and on NFS, where a run
// writes a scratch file to measure the room.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "mbxconv/store.h"
#include "mbxconv/test_file_system.h"
#include "mbxconv/test_util.h"
#include "mbxconv/upgrade.h"

namespace mbx::test {
namespace {

const std::string kPms = "/s/pms";
constexpr Owner kStation{1000, 1000, 0644};

// Eight records and a ninth naming message 8 again; only message 8 is
// there.
void build(TestFileSystem& fs) {
  for (const char* dir : {"/s", "/s/pms", "/s/pms/mail"}) fs.make_dir(dir);
  std::string index;
  for (std::uint16_t n = 1; n <= 8; ++n) index += old_index_record(n, "Bulk");
  index += old_index_record(8, "Again");
  fs.put(kPms + "/rbxpms.sys", old_sys(1), kStation);
  fs.put(kPms + "/rbxpms.usr", user_record("DB0XYZ"), kStation);
  fs.put(kPms + "/rbxpms.cfg", kConfig, kStation);
  fs.put(kPms + "/rbxpms.idx", index, kStation);
  fs.put(kPms + "/mail/" + message_name(8), "Text\r\n", kStation);
  fs.set_runner(1000, 1000);
}

Output check(TestFileSystem& fs) {
  return capture([&fs](Clock& clock, std::FILE* out, std::FILE* err) {
    return check_upgrade(fs, clock, "/s", out, err);
  });
}

Output run(TestFileSystem& fs) {
  return capture([&fs](Clock& clock, std::FILE* out, std::FILE* err) {
    return run_upgrade(fs, clock, "/s", out, err);
  });
}

TEST(Check, ReportsWhatARunWouldMeetAndChangesNothing) {
  TestFileSystem fs;
  build(fs);
  const Files before = fs.files();
  Output checked = check(fs);
  EXPECT_EQ(checked.status, kExitFailure);
  EXPECT_EQ(checked.err, "");
  // The need: message 8's text at the most, in whole blocks of 4 KB, with
  // its name; a block of new index; one of the system record, with two
  // names.
  EXPECT_EQ(
      checked.out,
      "store: '/s/pms'\n"
      "state: old layout\n"
      "callsign: N0CALL\n"
      "home mailbox: DB0XYZ\n"
      "first mid: 1_N0CALL\n"
      "first header: R:920224/0905 8@N0CALL.DB0XYZ via DB0XYZ RBX V1.42\n"
      "index records: 9\n"
      "messages to rewrite: 1\n"
      "missing messages: 7 messages (1, 2, 3, 4, 5, and 2 more)\n"
      "indexed more than once: 1 message (8)\n"
      "trailing fragment: none\n"
      "unterminated text fields: none\n"
      "room in '/s/pms': 17 KB needed, 1073741824 KB free\n"
      "cannot keep: none\n"
      "cannot read or replace: none\n"
      "result: a run would convert the store, and report missing messages, "
      "messages indexed more than once\n");
  EXPECT_EQ(fs.files(), before);
}

TEST(Check, RefusesInTheRunsOwnWords) {
  struct Case {
    const char* what;
    void (*setup)(TestFileSystem&);
    const char* line;  // of the report
  } cases[] = {
      {"too little room",
       [](TestFileSystem& fs) {
         fs.set_room({8192, 4096});
       },
       "room in '/s/pms': 17 KB needed, 8 KB free\n"},
      {"a group the runner is not in",
       [](TestFileSystem& fs) {
         fs.put(kPms + "/mail/" + message_name(8), "Text\r\n",
                {1000, 2000, 0640});
       },
       "cannot keep: 1 file ('/s/pms/mail/msg00008.txt': its group, group "
       "2000)\n"},
      // What a run cannot lock, read or write, before its first change.
      {"a configuration file its owner made read-only",
       [](TestFileSystem& fs) {
         fs.put(kPms + "/rbxpms.cfg", kConfig, {1000, 1000, 0444});
       },
       // The check goes on under its shared lock, and counts.
       "index records: 9\n"},
      {"a configuration file that is a character device",
       [](TestFileSystem& fs) {
         fs.put_special(kPms + "/rbxpms.cfg", FileKind::kCharacterDevice);
       },
       "error : cannot lock '/s/pms/rbxpms.cfg': is a character device\n"},
      {"an index that is a directory",
       [](TestFileSystem& fs) {
         fs.put_special(kPms + "/rbxpms.idx", FileKind::kDirectory);
       },
       "error : cannot open '/s/pms/rbxpms.idx': is a directory\n"},
      {"a message that is a FIFO",
       [](TestFileSystem& fs) {
         fs.put_special(kPms + "/mail/" + message_name(8), FileKind::kFifo,
                        kStation);
       },
       "error : cannot read '/s/pms/mail/msg00008.txt': is a FIFO\n"},
      {"a directory at the new system record's name",
       [](TestFileSystem& fs) {
         fs.put_special(kPms + "/rbxpms.s$$", FileKind::kDirectory);
       },
       "error : cannot create '/s/pms/rbxpms.s$$': is a directory\n"},
      {"an interrupted run's journal that is a link",
       [](TestFileSystem& fs) {
         fs.put(kPms + "/rbxpms.sys", old_sys(1) + le16(142), kStation);
         fs.put(kPms + "/rbxpms.idx2", new_index_record(1, "Bulk"), kStation);
         fs.put_link(kPms + "/rbxpms.i$$", kPms + "/rbxpms.idx2");
       },
       "error : cannot open '/s/pms/rbxpms.i$$': is a symbolic link\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestFileSystem fs;
    build(fs);
    c.setup(fs);
    const Files before = fs.files();
    Output checked = check(fs);
    Output refused = run(fs);
    ASSERT_EQ(refused.status, kExitFailure);
    EXPECT_EQ(checked.status, kExitFailure);
    EXPECT_NE(checked.out.find(c.line), std::string::npos) << checked.out;
    EXPECT_TRUE(checked.out.ends_with(
        refused.err + "result: a run would refuse, and change nothing\n"))
        << checked.out << refused.err;
    EXPECT_EQ(fs.files(), before);
  }
}

TEST(Check, ReportsARunThatHoldsTheStore) {
  TestFileSystem fs;
  build(fs);
  std::unique_ptr<Lock> running;
  LockReach reach;
  ASSERT_EQ(fs.lock(kPms + "/rbxpms.cfg", running, reach), 0);
  const Files before = fs.files();
  Output checked = check(fs);
  EXPECT_EQ(checked.status, kExitFailure);
  EXPECT_EQ(checked.out,
            "store: '/s/pms'\n"
            "state: being upgraded by another mbxconv\n"
            "error : cannot upgrade '/s/pms': another mbxconv is upgrading "
            "this store\n"
            "result: a run would refuse, and change nothing\n");
  EXPECT_EQ(fs.files(), before);
  // Checks share the store with each other, not with a run.
  running.reset();
  std::unique_ptr<Lock> other_check;
  ASSERT_EQ(fs.lock_shared(kPms + "/rbxpms.cfg", other_check, reach), 0);
  EXPECT_NE(check(fs).out.find("state: old layout\n"), std::string::npos);
  Output kept_out = run(fs);
  EXPECT_EQ(kept_out.status, kExitFailure);
  EXPECT_NE(kept_out.err.find("another mbxconv is upgrading this store"),
            std::string::npos);
  EXPECT_EQ(fs.files(), before);
}

// The names of the calls a check makes, each found by making it fail.
std::set<std::string> calls_of_check(void (*setup)(TestFileSystem&)) {
  TestFileSystem counting;
  setup(counting);
  check(counting);
  std::set<std::string> names;
  for (std::size_t call = 1; call <= counting.calls(); ++call) {
    TestFileSystem fs;
    setup(fs);
    fs.fail_call(call, EIO);
    check(fs);
    names.insert(fs.failed_call());
  }
  return names;
}

TEST(Check, MakesNoCallThatChangesAnything) {
  struct Case {
    const char* what;
    void (*setup)(TestFileSystem&);
  } cases[] = {
      {"old layout", build},
      {"interrupted",
       [](TestFileSystem& fs) {
         build(fs);
         fs.put(kPms + "/rbxpms.sys", old_sys(1) + le16(142), kStation);
         fs.put(kPms + "/rbxpms.i$$", new_index_record(1, "Bulk"), kStation);
       }},
      {"on NFS, whose block size tells nothing",
       [](TestFileSystem& fs) {
         build(fs);
         fs.set_room({std::uint64_t{1} << 30, 512 * 1024, 0, true, 0});
       }},
      {"with links at the names a run creates",
       [](TestFileSystem& fs) {
         build(fs);
         for (const char* name : {"/rbxpms.i$$", "/rbxpms.s$$", "/rbxpms.r$$",
                                  "/mail/rbxpms.r$$", "/mail/msg00008.t$$"}) {
           fs.put_link(kPms + name, kPms + "/rbxpms.cfg");
         }
       }},
  };
  const std::set<std::string> changing = {
      "allocate", "hold",      "lock", "remove",         "rename",
      "set_mode", "set_owner", "sync", "sync_directory", "sync_file_system",
      "truncate", "write"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::set<std::string> names = calls_of_check(c.setup);
    EXPECT_TRUE(names.contains("lock shared"));
    EXPECT_TRUE(names.contains("read"));
    for (const std::string& name : names) {
      EXPECT_FALSE(changing.contains(name)) << name;
    }
  }
}

}  // namespace
}  // namespace mbx::test
