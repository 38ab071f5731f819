// The upgrade on a file system in memory. It loses its unsynced changes
// when the power is cut, or fails a chosen call: at every call of a run
// over several batches, every store file must be old or complete-new, and
// a rerun must end at exactly the store of one uninterrupted run. It also
// holds the store's lock for another run and runs short of room.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "mbxconv/durable_file.h"
#include "mbxconv/records.h"
#include "mbxconv/store.h"
#include "mbxconv/test_file_system.h"
#include "mbxconv/test_util.h"
#include "mbxconv/upgrade.h"

namespace mbx::test {
namespace {

constexpr unsigned kMessages = 10;
// Three batches: 4, 4 and 2 messages, each rewritten by two threads while
// the one before is committed, old files closed by two more.
constexpr UpgradeOptions kOptions{4, 2, 2};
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
    files[mail_path(n)] = {text, owner_of(n)};
  }
  files[kPms + "/rbxpms.sys"] = {old_sys(1), {1000, 1000, 0600}};
  files[kPms + "/rbxpms.usr"] = {user_record("DB0XYZ"), station};
  files[kPms + "/rbxpms.cfg"] = {kConfig, station};
  files[kPms + "/rbxpms.idx"] = {index, station};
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

void build(TestFileSystem& fs) {
  for (const char* dir : {"/s", "/s/pms", "/s/pms/mail"}) fs.make_dir(dir);
  for (const auto& [path, file] : old_store()) {
    fs.put(path, file.bytes, file.owner);
  }
}

// A run's status and what it printed on its error stream.
struct Outcome {
  int status;
  std::string err;
};

Outcome run(TestFileSystem& fs) {
  char* err_text = nullptr;
  std::size_t err_size = 0;
  std::FILE* out = std::fopen("/dev/null", "w");
  std::FILE* err = open_memstream(&err_text, &err_size);
  FixedClock clock(kNow);
  int status = run_upgrade(fs, clock, "/s", out, err, kOptions);
  std::fclose(out);
  std::fclose(err);
  Outcome result{status, std::string(err_text, err_size)};
  std::free(err_text);
  return result;
}

// Temporary files may stay behind; every store file is there, old or new.
void expect_old_or_new(const Files& files) {
  const Files old_files = old_store();
  const Files new_files = new_store();
  for (const auto& [path, file] : files) {
    if (path.ends_with("$$")) continue;
    auto old_file = old_files.find(path);
    ASSERT_NE(old_file, old_files.end()) << "a new file " << path;
    EXPECT_TRUE(file == old_file->second || file == new_files.at(path))
        << path << " is neither old nor new";
  }
  for (const auto& [path, file] : old_files) {
    EXPECT_TRUE(files.contains(path)) << path << " is gone";
  }
}

std::size_t calls_of_one_run() {
  TestFileSystem fs;
  build(fs);
  Outcome clean = run(fs);
  EXPECT_EQ(clean.status, kExitSuccess) << clean.err;
  EXPECT_EQ(fs.files(), new_store());
  return fs.calls();
}

TEST(PowerCut, EveryCutLeavesOldOrNewFilesAndARerunFinishes) {
  const std::size_t calls = calls_of_one_run();
  ASSERT_GT(calls, 3 * kMessages);
  for (std::size_t cut = 1; cut <= calls; ++cut) {
    for (Loss loss : {Loss::kEverything, Loss::kNothing, Loss::kSome}) {
      SCOPED_TRACE("cut at call " + std::to_string(cut) + ", loss " +
                   std::to_string(static_cast<int>(loss)));
      TestFileSystem fs;
      build(fs);
      fs.cut_power_at(cut);
      run(fs);
      fs.restart(loss, static_cast<unsigned>(cut));
      expect_old_or_new(fs.files());
      // The rerun is cut too, each time at another of its calls.
      fs.cut_power_at((cut * 7) % calls + 1);
      run(fs);
      fs.restart(loss, static_cast<unsigned>(cut + calls));
      expect_old_or_new(fs.files());
      Outcome last = run(fs);
      EXPECT_EQ(last.status, kExitSuccess) << last.err;
      EXPECT_EQ(fs.files(), new_store());
      if (HasFailure()) return;
    }
  }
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
      Outcome failed = run(fs);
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
      Outcome rerun = run(fs);
      EXPECT_EQ(rerun.status, kExitSuccess) << rerun.err;
      EXPECT_EQ(fs.files(), expected);
      if (HasFailure()) return;
    }
  }
}

TEST(Lock, SecondRunRefusesAndChangesNothing) {
  TestFileSystem fs;
  build(fs);
  std::unique_ptr<Lock> first_run;
  ASSERT_EQ(fs.lock(kPms, first_run), 0);
  Outcome second = run(fs);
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
  Outcome refused = run(fs);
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
    Outcome outcome = run(fs);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_EQ(fs.files(), c.status == kExitSuccess ? new_store() : old_store());
  }
}

TEST(Owner, ARunnerOtherThanRootKeepsModesAndTheOwnersItMay) {
  TestFileSystem fs;
  build(fs);
  fs.set_runner(1000, 1000);
  EXPECT_EQ(run(fs).status, kExitSuccess);
  // Only root may give a file to another user: the files of root become
  // the runner's, with their modes.
  Files expected = new_store();
  for (auto& [path, file] : expected) {
    if (path.ends_with(".txt") && file.owner.uid == 0) {
      file.owner.uid = 1000;
      file.owner.gid = 1000;
    }
  }
  EXPECT_EQ(fs.files(), expected);
}

}  // namespace
}  // namespace mbx::test
