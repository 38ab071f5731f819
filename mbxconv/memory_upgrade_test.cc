// The upgrade on a file system in memory. It loses its unsynced changes
// when the power is cut, or fails a chosen call: at every call of a run
// over several batches, every store file must be old or complete-new, and
// a rerun must end at exactly the store of one uninterrupted run. It also
// holds the store's lock for another run and runs short of room.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "mbxconv/errors.h"
#include "mbxconv/records.h"
#include "mbxconv/store.h"
#include "mbxconv/test_file_system.h"
#include "mbxconv/test_util.h"
#include "mbxconv/upgrade.h"

namespace mbx::test {
namespace {

constexpr unsigned kMessages = 10;
// Three batches: 4, 4 and 2 messages, on the main thread alone, so that
// call N of a run is the same call in every run.
constexpr UpgradeOptions kOneThread{4, 0, 0};
// The same batches, each rewritten by two threads while the one before is
// committed, old files closed by two more.
constexpr UpgradeOptions kThreaded{4, 2, 2};
const std::string kPms = "/s/pms";
const std::string kMail = "/s/pms/mail";

std::string mail_path(unsigned msg_num) {
  return kMail + "/" + message_name(static_cast<std::uint16_t>(msg_num));
}

// Each message's owner and mode, in turn: private, shared with a group,
// writable by a group; some belong to another user.
Owner owner_of(unsigned msg_num) {
  const mode_t modes[] = {0600, 0640, 0664};
  uid_t uid = msg_num % 2 == 0 ? 1000 : 0;
  return {uid, uid, modes[msg_num % 3]};
}

// Access ACLs, as the test file system keeps them: any bytes.
const std::string kMessageAcl = "user:1234:rw-";
const std::string kIndexAcl = "group:4321:r--";
// What a new file in the mail directory gets from the directory's default.
const std::string kDefaultAcl = "group:99:rw-";
constexpr char kAccessAcl[] = "system.posix_acl_access";

// Attributes of some messages: its own ACL, attributes of users and of
// the system.
Attributes attributes_of(unsigned msg_num) {
  switch (msg_num) {
    case 2:
      return {{"user.note", "kept"}, {"user.mime_type", "text/plain"}};
    case 4:
      return {{kAccessAcl, kMessageAcl}};
    case 5:
      return {{"trusted.origin", "station"}};
    default:
      return {};
  }
}

// The store before and after one uninterrupted run.
Files old_store() {
  Files files;
  const Owner station{1000, 1000, 0640};
  std::string index;
  for (unsigned n = 1; n <= kMessages; ++n) {
    index += old_index_record(static_cast<std::uint16_t>(n), "Bulk");
    // Message 3 is long enough to take two pages.
    std::string text = "Text " + std::to_string(n) + "\r\n";
    if (n == 3) text += std::string(5000, 'x') + "\n";
    files[mail_path(n)] = {text, owner_of(n), attributes_of(n)};
  }
  files[kPms + "/rbxpms.sys"] = {old_sys(1), {1000, 1000, 0600}};
  files[kPms + "/rbxpms.usr"] = {user_record("DB0XYZ"), station};
  files[kPms + "/rbxpms.cfg"] = {kConfig, station};
  files[kPms + "/rbxpms.idx"] = {index, station, {{kAccessAcl, kIndexAcl}}};
  return files;
}

Files new_store() {
  Files files = old_store();
  files[kPms + "/rbxpms.sys"].bytes = old_sys(1) + le16(142);
  std::string& index = files[kPms + "/rbxpms.idx"].bytes;
  index.clear();
  for (unsigned n = 1; n <= kMessages; ++n) {
    index += new_index_record(static_cast<std::uint16_t>(n), "Bulk");
    std::string text = header(n) + "Text " + std::to_string(n) + "\r\n";
    if (n == 3) {
      // Read in pieces of 255 characters, each written as a line.
      for (int i = 0; i < 19; ++i) text += std::string(255, 'x') + "\r\n";
      text += std::string(5000 - 19 * 255, 'x') + "\r\n";
    }
    files[mail_path(n)].bytes = text + "\x1A";
  }
  return files;
}

void build(TestFileSystem& fs, const Files& files = old_store()) {
  for (const char* dir : {"/s", "/s/pms", "/s/pms/mail"}) fs.make_dir(dir);
  fs.set_default_acl(kMail, kDefaultAcl);
  for (const auto& [path, file] : files) {
    fs.put(path, file.bytes, file.owner, file.attributes);
  }
}

// |files| all belonging to |uid| and its group, with their modes.
Files owned_by(Files files, uid_t uid) {
  for (auto& [path, file] : files) file.owner.uid = file.owner.gid = uid;
  return files;
}

Output run(TestFileSystem& fs, const UpgradeOptions& options = kOneThread) {
  return capture([&](Clock& clock, std::FILE* out, std::FILE* err) {
    return run_upgrade(fs, clock, "/s", out, err, options);
  });
}

// Temporary files may stay behind; every store file is there, old or new.
// Returns what is wrong, or nothing.
std::string not_old_or_new(const Files& files) {
  const Files old_files = old_store();
  const Files new_files = new_store();
  for (const auto& [path, file] : files) {
    if (path.ends_with("$$")) continue;
    auto old_file = old_files.find(path);
    if (old_file == old_files.end()) return "a new file " + path;
    if (file != old_file->second && file != new_files.at(path)) {
      return path + " is neither old nor new: " + testing::PrintToString(file);
    }
  }
  for (const auto& [path, file] : old_files) {
    if (!files.contains(path)) return path + " is gone";
  }
  return {};
}

void expect_old_or_new(const Files& files) {
  EXPECT_EQ(not_old_or_new(files), "");
}

std::size_t calls_of_one_run(const UpgradeOptions& options = kOneThread) {
  TestFileSystem fs;
  build(fs);
  Output clean = run(fs, options);
  EXPECT_EQ(clean.status, kExitSuccess) << clean.err;
  EXPECT_EQ(fs.files(), new_store());
  return fs.calls();
}

void expect_every_cut_recovers(const UpgradeOptions& options) {
  const std::size_t calls = calls_of_one_run(options);
  ASSERT_GT(calls, 3 * kMessages);
  for (std::size_t cut = 1; cut <= calls; ++cut) {
    for (Loss loss : {Loss::kEverything, Loss::kNothing, Loss::kSome}) {
      SCOPED_TRACE("cut at call " + std::to_string(cut) + ", loss " +
                   std::to_string(static_cast<int>(loss)));
      TestFileSystem fs;
      build(fs);
      fs.cut_power_at(cut);
      run(fs, options);
      fs.restart(loss, static_cast<unsigned>(cut));
      expect_old_or_new(fs.files());
      // The rerun is cut too, each time at another of its calls.
      fs.cut_power_at((cut * 7) % calls + 1);
      run(fs, options);
      fs.restart(loss, static_cast<unsigned>(cut + calls));
      expect_old_or_new(fs.files());
      Output last = run(fs, options);
      EXPECT_EQ(last.status, kExitSuccess) << last.err;
      EXPECT_EQ(fs.files(), new_store());
      if (testing::Test::HasFailure()) return;
    }
  }
}

TEST(PowerCut, EveryCutLeavesOldOrNewFilesAndARerunFinishes) {
  expect_every_cut_recovers(kOneThread);
}

// The threads change which call is call N from run to run, never what a
// cut may leave.
TEST(PowerCut, ThreadedRunsRecoverToo) { expect_every_cut_recovers(kThreaded); }

// A link at every name a run creates, to a file outside the store: cut at
// any call, in each loss mode, neither the run nor its rerun writes through
// one, and the rerun leaves the store of one uninterrupted run, with no
// link.
TEST(PowerCut, NoCallWritesThroughALinkAtANameTheRunCreates) {
  const std::string outside = "/etc/passwd";
  const StoredFile outside_file{"root:x:0:0::/root:/bin/sh\n", {0, 0, 0644}};
  auto plant = [&](TestFileSystem& fs) {
    build(fs);
    fs.make_dir("/etc");
    fs.put(outside, outside_file.bytes, outside_file.owner);
    std::vector<std::string> names = {
        kPms + "/" + kNewIndexFile, kPms + "/" + kNewSysFile,
        kPms + "/" + kRoomFile, kMail + "/" + kRoomFile};
    for (unsigned n = 1; n <= kMessages; ++n) {
      names.push_back(kMail + "/" +
                      message_temp_name(static_cast<std::uint16_t>(n)));
    }
    for (const std::string& name : names) fs.put_link(name, outside);
  };
  Files expected = new_store();
  expected[outside] = outside_file;
  std::size_t calls;
  {
    TestFileSystem fs;
    plant(fs);
    ASSERT_EQ(fs.others().size(), kMessages + 4);
    EXPECT_EQ(run(fs).status, kExitSuccess);
    EXPECT_EQ(fs.files(), expected);
    EXPECT_TRUE(fs.others().empty());
    calls = fs.calls();
  }
  for (std::size_t cut = 1; cut <= calls; ++cut) {
    for (Loss loss : {Loss::kEverything, Loss::kNothing, Loss::kSome}) {
      SCOPED_TRACE("cut at call " + std::to_string(cut) + ", loss " +
                   std::to_string(static_cast<int>(loss)));
      TestFileSystem fs;
      plant(fs);
      fs.cut_power_at(cut);
      run(fs);
      fs.restart(loss, static_cast<unsigned>(cut));
      EXPECT_EQ(fs.files().at(outside), outside_file);
      Output last = run(fs);
      EXPECT_EQ(last.status, kExitSuccess) << last.err;
      EXPECT_EQ(fs.files(), expected);
      EXPECT_TRUE(fs.others().empty());
      if (testing::Test::HasFailure()) return;
    }
  }
}

// A killed process leaves what it wrote to the page cache, where a rerun
// reads it, but not on stable storage: the power may still go during the
// rerun. Killed at each sync of the journal and at every 25th call of a
// first run, then cut at every call of the rerun, in each loss mode.
TEST(KillThenPowerCut, EveryFileOldOrNewAndTheLastRunFinishes) {
  const std::string journal = kPms + "/" + kNewIndexFile;
  std::vector<std::size_t> kills;
  {
    TestFileSystem fs;
    build(fs);
    run(fs);
    std::vector<TestFileSystem::Call> log = fs.call_log();
    for (std::size_t i = 0; i < log.size(); ++i) {
      if ((log[i].name == "sync" && log[i].path == journal) || i % 25 == 0) {
        kills.push_back(i + 1);
      }
    }
  }
  std::size_t cases = 0;
  std::vector<std::string> failures;
  for (std::size_t kill : kills) {
    auto killed = [kill](TestFileSystem& fs) {
      build(fs);
      fs.kill_at(kill);
      run(fs);
      fs.restart_after_kill();
    };
    std::size_t rerun_calls;
    {
      TestFileSystem fs;
      killed(fs);
      run(fs);
      rerun_calls = fs.calls();
    }
    for (std::size_t cut = 1; cut <= rerun_calls; ++cut) {
      for (Loss loss : {Loss::kEverything, Loss::kNothing, Loss::kSome}) {
        ++cases;
        TestFileSystem fs;
        killed(fs);
        fs.cut_power_at(cut);
        run(fs);
        fs.restart(loss, static_cast<unsigned>(kill * 1000 + cut));
        std::string wrong = not_old_or_new(fs.files());
        Output last = run(fs);
        if (wrong.empty() && last.status != kExitSuccess) wrong = last.err;
        if (wrong.empty() && fs.files() != new_store()) {
          wrong = "the last run differs from one uninterrupted run: " +
                  not_old_or_new(fs.files());
        }
        if (!wrong.empty()) {
          failures.push_back("kill at " + std::to_string(kill) + ", cut at " +
                             std::to_string(cut) + ", loss " +
                             std::to_string(static_cast<int>(loss)) + ": " +
                             wrong);
        }
      }
    }
  }
  EXPECT_GT(cases, 1000u);
  EXPECT_EQ(failures.size(), 0u)
      << "of " << cases << " cases; the first: " << failures.front();
}

// The message numbers of the records in the journal.
std::set<unsigned> journaled(const Files& files) {
  std::set<unsigned> numbers;
  auto journal = files.find(kPms + "/" + kNewIndexFile);
  if (journal == files.end()) return numbers;
  const std::string& bytes = journal->second.bytes;
  for (std::size_t at = 0; at + kIdxSize <= bytes.size(); at += kIdxSize) {
    numbers.insert(
        static_cast<unsigned char>(bytes[at + 4]) |
        static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 5])) << 8);
  }
  return numbers;
}

TEST(PowerCut, AFailedCallIsReportedFirstAndARerunFinishes) {
  const std::size_t calls = calls_of_one_run();
  for (std::size_t call = 1; call <= calls; ++call) {
    for (int error : {ENOSPC, EIO}) {
      SCOPED_TRACE("call " + std::to_string(call) + " fails with " +
                   error_text(error));
      TestFileSystem fs;
      build(fs);
      fs.fail_call(call, error);
      Output failed = run(fs);
      // Holding an old file open across its rename only saves time:
      // without it, or when its close fails, the run goes on.
      if (fs.failed_call() == "hold" || fs.failed_call() == "close held") {
        EXPECT_EQ(failed.status, kExitSuccess) << failed.err;
        EXPECT_EQ(fs.files(), new_store());
        continue;
      }
      EXPECT_EQ(failed.status, kExitFailure);
      std::string first_line = failed.err.substr(0, failed.err.find('\n'));
      // Built in place: GCC 12 at -O3 takes "'" + path + "'" for an
      // overlapping copy (-Wrestrict).
      std::string quoted_path = fs.failed_path();
      quoted_path.insert(quoted_path.begin(), '\'');
      quoted_path.push_back('\'');
      EXPECT_NE(first_line.find(quoted_path), std::string::npos) << failed.err;
      // And the reason of the call that failed.
      EXPECT_NE(first_line.find(error_text(error)), std::string::npos)
          << failed.err;
      Files files = fs.files();
      expect_old_or_new(files);
      // No temporary text is left unless the journal names its message.
      std::set<unsigned> in_journal = journaled(files);
      for (unsigned n = 1; n <= kMessages; ++n) {
        std::string temp =
            kMail + "/" + message_temp_name(static_cast<std::uint16_t>(n));
        EXPECT_TRUE(!files.contains(temp) || in_journal.contains(n)) << temp;
      }

      // A text that could not be read stays as it was, its record
      // converted, and the run said so; a rerun finishes the rest.
      Files expected = new_store();
      const Files old_files = old_store();
      bool index_replaced =
          files[kPms + "/rbxpms.idx"] == expected[kPms + "/rbxpms.idx"];
      for (unsigned n = 1; n <= kMessages; ++n) {
        const std::string path = mail_path(n);
        const std::string temp =
            kMail + "/" + message_temp_name(static_cast<std::uint16_t>(n));
        if (files[path] == old_files.at(path) && !files.contains(temp) &&
            (index_replaced || in_journal.contains(n))) {
          EXPECT_NE(failed.err.find("'" + path + "'"), std::string::npos)
              << path << " kept its old text unreported: " << failed.err;
          expected[path] = old_files.at(path);
        }
      }
      Output rerun = run(fs);
      EXPECT_EQ(rerun.status, kExitSuccess) << rerun.err;
      EXPECT_EQ(fs.files(), expected);
      if (testing::Test::HasFailure()) return;
    }
  }
}

// However many of its threads start, the run does what one uninterrupted
// run does, and says nothing of it.
TEST(Threads, ARunWithoutTheThreadsItAskedForFinishesAsOneRun) {
  TestFileSystem plain;
  build(plain);
  const Output expected = run(plain);
  ASSERT_EQ(expected.status, kExitSuccess) << expected.err;
  ASSERT_EQ(expected.err, "");
  // Two rewriting threads are started first, then two closing ones: the
  // first, a middle and the last one fail, and all after them.
  for (std::size_t startable : {0u, 2u, 3u}) {
    SCOPED_TRACE(std::to_string(startable) + " threads start");
    UpgradeOptions options = kThreaded;
    options.startable_threads = startable;
    TestFileSystem fs;
    build(fs);
    Output outcome = run(fs, options);
    EXPECT_EQ(outcome.status, kExitSuccess);
    EXPECT_EQ(outcome.out, expected.out);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(fs.files(), new_store());
  }
}

TEST(Lock, SecondRunRefusesAndChangesNothing) {
  TestFileSystem fs;
  build(fs);
  std::unique_ptr<Lock> first_run;
  LockReach reach;
  ASSERT_EQ(fs.lock(kPms + "/rbxpms.cfg", first_run, reach), 0);
  Output second = run(fs);
  EXPECT_EQ(second.status, kExitFailure);
  EXPECT_EQ(second.err,
            "error : cannot upgrade '/s/pms': another mbxconv is upgrading "
            "this store\n");
  EXPECT_EQ(fs.files(), old_store());
  first_run.reset();
  EXPECT_EQ(run(fs).status, kExitSuccess);
  EXPECT_EQ(fs.files(), new_store());
}

// The room the run asks for, read from its refusal with none free.
std::uint64_t needed_kilobytes() {
  TestFileSystem fs;
  build(fs);
  fs.set_room({0, 4096});
  Output refused = run(fs);
  const std::string prefix =
      "error : cannot upgrade '/s/pms': its file system has 0 KB free, the "
      "upgrade needs ";
  EXPECT_EQ(refused.err.rfind(prefix, 0), 0u) << refused.err;
  EXPECT_TRUE(refused.err.ends_with(" KB\n")) << refused.err;
  return std::stoull(refused.err.substr(prefix.size()));
}

TEST(Room, CheckedBeforeTheFirstChange) {
  const std::uint64_t needed = needed_kilobytes();
  // At least the first batch's texts in whole blocks of 4 KB (message 3
  // takes two), a block of the new index and one of the system record.
  EXPECT_GE(needed, 5 * 4 + 4 + 4);
  struct Case {
    std::uint64_t free_bytes;
    int status;
  } cases[] = {
      {needed * 1024, kExitSuccess},
      {needed * 1024 - 1024, kExitFailure},
  };
  for (const Case& c : cases) {
    TestFileSystem fs;
    build(fs);
    fs.set_room({c.free_bytes, 4096});
    Output outcome = run(fs);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_EQ(fs.files(), c.status == kExitSuccess ? new_store() : old_store());
  }
}

// The mail directory on a file system of its own: each is asked for its
// share, the texts on the mail directory's, the index and system record on
// pms's.
TEST(Room, CheckedOnTheFileSystemWhereItIsUsed) {
  const std::uint64_t plenty = std::uint64_t{1} << 40;
  // The need of the file system that has no room, read from the refusal.
  auto share = [](const std::string& where, Room pms, Room mail,
                  std::uint64_t& kilobytes) {
    TestFileSystem fs;
    build(fs);
    fs.set_room(pms, kPms);
    fs.set_room(mail, kMail);
    Output refused = run(fs);
    EXPECT_EQ(fs.files(), old_store());
    const std::string prefix = "error : cannot upgrade '/s/pms': " + where +
                               " has 0 KB free, the upgrade needs ";
    ASSERT_EQ(refused.err.rfind(prefix, 0), 0u) << refused.err;
    kilobytes = std::stoull(refused.err.substr(prefix.size()));
  };
  std::uint64_t texts = 0;
  std::uint64_t index = 0;
  share("the file system of '/s/pms/mail'", {plenty, 4096, 1}, {0, 1024, 2},
        texts);
  share("its file system", {0, 4096, 1}, {plenty, 1024, 2}, index);
  // The texts in blocks of 1 KB (message 3 takes five), the index and
  // system record in blocks of 4 KB.
  EXPECT_GE(texts, 4 + 5);
  EXPECT_LT(texts, needed_kilobytes());
  EXPECT_GE(index, 4 + 4);
  EXPECT_LT(index, 5 * 4);

  struct Case {
    std::uint64_t pms_kilobytes;
    std::uint64_t mail_kilobytes;
    int status;
  } cases[] = {
      {index, texts, kExitSuccess},
      {index - 1, texts, kExitFailure},
      {index, texts - 1, kExitFailure},
  };
  for (const Case& c : cases) {
    TestFileSystem fs;
    build(fs);
    fs.set_room({c.pms_kilobytes * 1024, 4096, 1}, kPms);
    fs.set_room({c.mail_kilobytes * 1024, 1024, 2}, kMail);
    Output outcome = run(fs);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_EQ(fs.files(), c.status == kExitSuccess ? new_store() : old_store());
  }
}

TEST(Lock, AFileSystemThatKeepsLocksToThisMachineIsRefusedUnlessAccepted) {
  TestFileSystem fs;
  build(fs);
  fs.set_lock_reach(LockReach::kThisMachine);
  Output refused = run(fs);
  EXPECT_EQ(refused.status, kExitFailure);
  EXPECT_EQ(refused.err,
            "error : cannot upgrade '/s/pms': its file system cannot lock "
            "'/s/pms/rbxpms.cfg' against other machines (mbxconv --local-lock "
            "upgrades it when no other machine uses the store)\n");
  EXPECT_EQ(fs.files(), old_store());
  UpgradeOptions accepted = kOneThread;
  accepted.local_lock = true;
  EXPECT_EQ(run(fs, accepted).status, kExitSuccess);
  EXPECT_EQ(fs.files(), new_store());
}

// NFS's statvfs gives its transfer size as the block size; counted in it,
// ten small messages would need 6 MB. The room a written byte takes tells
// the allocation unit.
TEST(Room, CountedInTheUnitTheFileSystemAllocates) {
  constexpr std::uint64_t kTransferSize = 512 * 1024;
  struct Case {
    bool block_size_unknown;
    int status;
  } cases[] = {{true, kExitSuccess}, {false, kExitFailure}};
  for (const Case& c : cases) {
    TestFileSystem fs;
    build(fs);
    fs.set_room({1024 * 1024, kTransferSize, 1, c.block_size_unknown, 0});
    fs.set_allocation_unit(4096);
    Output outcome = run(fs);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_EQ(fs.files(), c.status == kExitSuccess ? new_store() : old_store());
  }
}

// A quota below what statvfs reports free: the reservation finds it out
// before the version is stamped.
TEST(Room, ARefusedReservationChangesNothing) {
  const std::uint64_t needed = needed_kilobytes() * 1024;
  struct Case {
    std::uint64_t quota;
    int status;
  } cases[] = {{needed, kExitSuccess}, {needed - 8192, kExitFailure}};
  for (const Case& c : cases) {
    TestFileSystem fs;
    build(fs);
    fs.set_quota(c.quota);
    Output outcome = run(fs);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    if (c.status == kExitFailure) {
      EXPECT_EQ(outcome.err.rfind("error : cannot upgrade '/s/pms': the "
                                  "upgrade needs ",
                                  0),
                0u)
          << outcome.err;
      EXPECT_TRUE(outcome.err.ends_with(": Disk quota exceeded\n"))
          << outcome.err;
    }
    EXPECT_EQ(fs.files(), c.status == kExitSuccess ? new_store() : old_store());
  }
}

// The store with the names of the messages in upper case, as DOS wrote them.
Files with_dos_names(const Files& files) {
  Files dos;
  for (const auto& [path, file] : files) {
    std::string name = path;
    if (name.starts_with(kMail + "/")) {
      for (std::size_t i = kMail.size() + 1; i < name.size(); ++i) {
        name[i] = static_cast<char>(std::toupper(name[i]));
      }
    }
    dos[name] = file;
  }
  return dos;
}

// A directory with a FAT's limit on its entries: 10 messages take 20 in
// lower case and 10 in upper case, plus "." and "..". The temporary texts
// of all three batches exist at once; upper-case ones beside upper-case
// messages take an entry each.
TEST(Room, TheDirectoryEntryLimitIsPartOfTheCheck) {
  struct Case {
    bool dos_names;
    std::uint64_t entries;
    int status;
  } cases[] = {
      {false, 42, kExitSuccess},
      {false, 41, kExitFailure},
      {true, 22, kExitSuccess},
      {true, 21, kExitFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.entries) + " entries");
    const Files old_files =
        c.dos_names ? with_dos_names(old_store()) : old_store();
    const Files new_files =
        c.dos_names ? with_dos_names(new_store()) : new_store();
    TestFileSystem fs;
    build(fs, old_files);
    fs.set_room({std::uint64_t{1} << 30, 4096, 1, false, c.entries});
    Output outcome = run(fs);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    if (c.status == kExitFailure) {
      EXPECT_EQ(outcome.err,
                "error : cannot upgrade '/s/pms': its directory '/s/pms/mail' "
                "takes " +
                    std::to_string(c.dos_names ? 12 : 22) + " of the " +
                    std::to_string(c.entries) +
                    " entries its file system allows, and the upgrade needs " +
                    std::to_string(c.dos_names ? 10 : 20) + " more\n");
    }
    EXPECT_EQ(fs.files(), c.status == kExitSuccess ? new_files : old_files);
  }
}

// A runner other than root keeps the owner and group of its own files, and
// refuses before any change a file it could not give them back.
TEST(Owner, ARunnerOtherThanRootKeepsWhatItMayOrRefuses) {
  constexpr uid_t kRunner = 1000;
  constexpr gid_t kOtherGroup = 4321;
  const std::string message4 = mail_path(4);
  struct Case {
    const char* name;
    std::string file;  // owned otherwise, or none
    Owner owner;
    std::vector<gid_t> runner_groups;
    std::string refusal;  // none when the run finishes
  } cases[] = {
      {"all the runner's", {}, {}, {}, {}},
      {"a message of another group",
       message4,
       {kRunner, kOtherGroup, 0640},
       {},
       "error : cannot keep its group, group 4321, of "
       "'/s/pms/mail/msg00004.txt': run mbxconv as root or as the owner of "
       "the store"},
      {"a message of a group of the runner's",
       message4,
       {kRunner, kOtherGroup, 0640},
       {kOtherGroup},
       {}},
      {"a message of root",
       mail_path(3),
       {0, 0, 0600},
       {},
       "error : cannot keep its owner, user 0, of "
       "'/s/pms/mail/msg00003.txt': run mbxconv as root or as the owner of "
       "the store"},
      {"the index of another user",
       kPms + "/rbxpms.idx",
       {2000, kRunner, 0640},
       {},
       "error : cannot keep its owner, user 2000, of '/s/pms/rbxpms.idx': "
       "run mbxconv as root or as the owner of the store"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Files old_files = owned_by(old_store(), kRunner);
    Files expected = owned_by(new_store(), kRunner);
    if (!c.file.empty()) {
      old_files[c.file].owner = c.owner;
      expected[c.file].owner = c.owner;
    }
    // Only root may set attributes of the system's own: they are left.
    expected[mail_path(5)].attributes.clear();
    TestFileSystem fs;
    build(fs, old_files);
    fs.set_runner(kRunner, kRunner, c.runner_groups);
    Output outcome = run(fs);
    if (c.refusal.empty()) {
      EXPECT_EQ(outcome.status, kExitSuccess) << outcome.err;
      EXPECT_EQ(outcome.err, "");
      EXPECT_EQ(fs.files(), expected);
    } else {
      EXPECT_EQ(outcome.status, kExitFailure);
      EXPECT_EQ(outcome.err, c.refusal + "\n");
      EXPECT_EQ(fs.files(), old_files);
    }
  }
}

// The journal takes the index's bits only as it replaces the index, so
// that the store's owner can finish a killed run whatever they are.
TEST(Owner, AKilledRunOfAReadOnlyIndexIsFinishedByItsOwner) {
  constexpr uid_t kRunner = 1000;
  for (mode_t mode : {0444u, 0440u}) {
    Files old_files = owned_by(old_store(), kRunner);
    old_files[kPms + "/rbxpms.idx"].owner.mode = mode;
    Files expected = owned_by(new_store(), kRunner);
    expected[kPms + "/rbxpms.idx"].owner.mode = mode;
    expected[mail_path(5)].attributes.clear();
    std::size_t calls;
    {
      TestFileSystem fs;
      build(fs, old_files);
      fs.set_runner(kRunner, kRunner);
      EXPECT_EQ(run(fs).status, kExitSuccess);
      EXPECT_EQ(fs.files(), expected);
      calls = fs.calls();
    }
    for (std::size_t kill = 1; kill <= calls; ++kill) {
      SCOPED_TRACE("mode 0" + std::to_string(mode / 64) +
                   std::to_string(mode / 8 % 8) + std::to_string(mode % 8) +
                   ", killed at call " + std::to_string(kill));
      TestFileSystem fs;
      build(fs, old_files);
      fs.set_runner(kRunner, kRunner);
      fs.kill_at(kill);
      run(fs);
      fs.restart_after_kill();
      Output rerun = run(fs);
      EXPECT_EQ(rerun.status, kExitSuccess) << rerun.err;
      EXPECT_EQ(fs.files(), expected);
      if (testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace mbx::test
