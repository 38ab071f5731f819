/*
 * Checks the store upgrade by building small stores in a temporary directory, running run_upgrade
 * on them and comparing the resulting tree byte for byte. The fixture writes a store of two
 * messages, each test disturbs it, and run() collects the exit status and the text of both output
 * streams. Because a snapshot holds every regular file, leftover temporary files and unwanted
 * changes fail a comparison just as wrong contents do. Later tests lay out the files of a
 * half-finished run by hand and expect a rerun to end in the same store as an undisturbed one.
 */
#include "mbxconv/upgrade.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mbxconv/records.h"
#include "mbxconv/rewrite.h"
#include "mbxconv/store.h"
#include "mbxconv/test_util.h"

namespace mbx {
namespace {

using Snapshot = std::map<std::string, std::string>;

using test::header;
using test::kConfig;
using test::kNow;
using test::le16;
using test::new_index_record;
using test::old_index_record;
using test::old_sys;
using test::user_record;

// Every file below |root|, by path relative to it.
Snapshot snapshot(const std::string& root) {
  Snapshot files;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(root)) {
    // Directories are left out, so an empty one never shows in a comparison, while a leftover
    // journal or temporary text does.
    if (entry.is_regular_file()) {
      files[std::filesystem::relative(entry.path(), root).string()] =
          test::read_file(entry.path().string());
    }
  }
  return files;
}

// Holds one store and the results of the latest run. Tests that loop over cases call SetUp()
// again, which rewrites the six files but removes nothing else.
class UpgradeTest : public ::testing::Test {
 protected:
  // A store of two messages with a fragment after the index records.
  void SetUp() override {
    test::make_dir(dir_ / "pms/mail");
    put("pms/rbxpms.sys", old_sys(1));
    put("pms/rbxpms.usr", user_record("DB0XYZ"));
    put("pms/rbxpms.cfg", kConfig);
    // The 50 bytes after the two records are less than a record. upgraded() has no trace of them,
    // so the run must drop them.
    put("pms/rbxpms.idx", old_index_record(1, "First") +
                              old_index_record(2, "Second") +
                              std::string(50, 'f'));
    // The two texts end differently on purpose: the first already has CR LF and the 0x1A end mark,
    // the second has a bare LF and no mark. Both must come out ending in CR LF and 0x1A.
    put("pms/mail/msg00001.txt", "Hello\r\n\x1A");
    put("pms/mail/msg00002.txt", "World\n");
  }

  void put(const std::string& name, const std::string& bytes) {
    test::write_file(dir_ / name, bytes);
  }
  std::string get(const std::string& name) {
    return test::read_file(dir_ / name);
  }

  // Captures the progress lines in a temporary file and replaces out_, so after a second run only
  // that run's lines are there.
  int run() {
    std::FILE* out = std::tmpfile();
    int status = run(out);
    out_ = contents(out);
    return status;
  }
  // With the progress lines going to |out|, left open.
  int run(std::FILE* out) {
    std::FILE* err = std::tmpfile();
    // The clock is fixed, so the headers written into the texts are the same in every run and can
    // be compared as literals.
    int status = run_upgrade(host_file_system(), clock_, dir_.path(), out, err);
    err_ = contents(err);
    return status;
  }

  static std::string contents(std::FILE* file) {
    // Writing left the position at the end of the stream, and a switch from writing to reading
    // needs a reposition anyway. The stream is closed below, so the caller must not use it again.
    std::rewind(file);
    std::string text;
    // An int, so that EOF stays distinct from a byte 0xFF.
    int c;
    while ((c = std::getc(file)) != EOF) text.push_back(static_cast<char>(c));
    std::fclose(file);
    return text;
  }

  // The store as one uninterrupted run leaves it.
  Snapshot upgraded() {
    // The system record grows by the two bytes 8E 00, which are 142, while the user file and the
    // configuration stay as they were. No journal or temporary text is listed, so a run that
    // leaves one behind fails.
    return {
        {"pms/rbxpms.sys", old_sys(1) + le16(142)},
        {"pms/rbxpms.usr", user_record("DB0XYZ")},
        {"pms/rbxpms.cfg", kConfig},
        {"pms/rbxpms.idx",
         new_index_record(1, "First") + new_index_record(2, "Second")},
        {"pms/mail/msg00001.txt", header(1) + "Hello\r\n\x1A"},
        {"pms/mail/msg00002.txt", header(2) + "World\r\n\x1A"},
    };
  }

  test::TempDir dir_;
  test::FixedClock clock_{kNow};
  // Set by run() alone; the overload that takes a stream leaves it as it was.
  std::string out_;
  std::string err_;
};

TEST_F(UpgradeTest, ConvertsTheWholeStore) {
  EXPECT_EQ(run(), kExitSuccess);
  EXPECT_EQ(out_, "Converted message 1 ok\nConverted message 2 ok\n");
  EXPECT_EQ(err_, "");
  EXPECT_EQ(snapshot(dir_.path()), upgraded());
  // Two new records of 200 bytes each, with nothing left of the 50-byte tail.
  EXPECT_EQ(get("pms/rbxpms.idx").size(), 400u);
  // A fixed clock gives the same bytes however often it is read, so only this count shows an added
  // or dropped read.
  EXPECT_EQ(clock_.reads, 2);
}

// A log on a full disk: the store is converted all the same, and the run
// says that its report was lost.
TEST_F(UpgradeTest, ConvertsButFailsWhenTheProgressCannotBeWritten) {
  // Opening this device succeeds and writing to it fails with ENOSPC. Output is buffered by stdio,
  // so the failure may surface only at a flush, after the lines seemed to be written.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(run(full), kExitFailure);
  std::fclose(full);
  EXPECT_EQ(err_,
            "error : cannot write the progress lines: No space left on "
            "device; lines from message 1 on are lost\n");
  EXPECT_EQ(snapshot(dir_.path()), upgraded());
}

TEST_F(UpgradeTest, EmptyIndexStillStampsTheVersion) {
  // The index decides which texts are converted: with no records, both message files stay
  // untouched although they exist.
  put("pms/rbxpms.idx", "");
  EXPECT_EQ(run(), kExitSuccess);
  EXPECT_EQ(out_, "");
  EXPECT_EQ(get("pms/rbxpms.sys"), old_sys(1) + le16(142));
  EXPECT_EQ(get("pms/rbxpms.idx"), "");
  EXPECT_EQ(get("pms/mail/msg00001.txt"), "Hello\r\n\x1A");
}

TEST_F(UpgradeTest, LeavesAStoreAtVersion142AsItIs) {
  // Fatal on failure, because the second run tests nothing unless the first one finished the
  // store.
  ASSERT_EQ(run(), kExitSuccess);
  Snapshot once = snapshot(dir_.path());
  EXPECT_EQ(run(), kExitSuccess);
  EXPECT_EQ(out_, "");
  EXPECT_NE(err_.find("already at version 1.42"), std::string::npos) << err_;
  EXPECT_EQ(snapshot(dir_.path()), once);
}

TEST_F(UpgradeTest, RefusesAnIncompleteStoreWithoutChangingIt) {
  using std::string_literals::operator""s;
  // The '%' in a message stands for the temporary directory, known only at run time. Records with
  // zero bytes need the s suffix: without it "\1\0\0\0\0" would end at its first zero and give 1
  // byte, not 5.
  struct Case {
    const char* what;
    std::string file;
    // An absent value and "" are different cases: the first deletes the file, the second leaves it
    // there with no bytes.
    std::optional<std::string> bytes;  // removed when empty
    std::string message;
  } cases[] = {
      {"no system record", "pms/rbxpms.sys", std::nullopt,
       "error : cannot open '%/pms/rbxpms.sys': No such file or directory"},
      {"empty system record", "pms/rbxpms.sys", "",
       "error : cannot upgrade '%/pms/rbxpms.sys'"},
      {"system record of 1 byte", "pms/rbxpms.sys", "\1"s,
       "error : cannot upgrade '%/pms/rbxpms.sys'"},
      {"system record of 5 bytes", "pms/rbxpms.sys", "\1\0\0\0\0"s,
       "error : cannot upgrade '%/pms/rbxpms.sys'"},
      {"system record of 7 bytes", "pms/rbxpms.sys", "\1\0\0\0\0\0\0"s,
       "error : cannot upgrade '%/pms/rbxpms.sys'"},
      {"system record of 9 bytes", "pms/rbxpms.sys", "\1\0\0\0\0\0\x8E\0x"s,
       "error : cannot upgrade '%/pms/rbxpms.sys'"},
      {"system record of another version", "pms/rbxpms.sys",
       "\1\0\0\0\0\0\x8D\0"s, "error : cannot upgrade '%/pms/rbxpms.sys'"},
      {"no user file", "pms/rbxpms.usr", std::nullopt,
       "error : cannot open '%/pms/rbxpms.usr'"},
      {"empty user file", "pms/rbxpms.usr", "",
       "error : cannot read '%/pms/rbxpms.usr': no whole first user record"},
      {"short user record", "pms/rbxpms.usr", "N0CALL",
       "error : cannot read '%/pms/rbxpms.usr': no whole first user record"},
      {"user record a byte short", "pms/rbxpms.usr",
       user_record("DB0XYZ").substr(0, 69),
       "error : cannot read '%/pms/rbxpms.usr': no whole first user record"},
      {"no configuration", "pms/rbxpms.cfg", std::nullopt,
       "error : cannot open '%/pms/rbxpms.cfg'"},
      {"configuration without markers", "pms/rbxpms.cfg", "N0CALL\r\n2\r\n",
       "error : cannot read '%/pms/rbxpms.cfg': the file ends before"},
      {"callsign too long", "pms/rbxpms.cfg",
       "N0CALL-OF-20-LETTERS\r\n2\r\n*\r\n4\r\n5\r\n6\r\n7\r\n*\r\n9\r\nF\r\n",
       "error : cannot read '%/pms/rbxpms.cfg': the callsign"},
      {"no index", "pms/rbxpms.idx", std::nullopt,
       "error : cannot open '%/pms/rbxpms.idx'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();  // puts every file back
    if (c.bytes) {
      put(c.file, *c.bytes);
    } else {
      std::filesystem::remove(dir_ / c.file);
    }
    // Taken after the damage is done, so the comparison at the end also catches a version stamp or
    // a journal written before the refusal.
    Snapshot before = snapshot(dir_.path());
    EXPECT_EQ(run(), kExitFailure);
    std::string message = c.message;
    message.replace(message.find('%'), 1, dir_.path());
    // rfind from position 0 matches only at the start, so the message is a prefix and may leave
    // out the end of the line.
    EXPECT_EQ(err_.rfind(message, 0), 0u) << err_;
    // The first newline must also be the last character. On empty text both sides would be npos, a
    // case the prefix check above already excludes.
    EXPECT_EQ(err_.find('\n'), err_.size() - 1) << "one line: " << err_;
    EXPECT_EQ(out_, "");
    EXPECT_EQ(snapshot(dir_.path()), before);
  }
}

// The user count decides whether the first user record is read at all;
// a count beyond the file reads only the first record.
TEST_F(UpgradeTest, UsersAreCountedFromTheSystemRecord) {
  // With counts of 0 and below the user file is removed, and success shows that it is not needed.
  // The value -32768 shows that the count is signed: read as 32768 it would call for the missing
  // file. The count of 500 meets a file with a single record.
  struct Case {
    int num_users;
    bool user_file;
    const char* header;
  } cases[] = {
      {0, false, "R:920224/0905 1@N0CALL via DB0XYZ RBX V1.42\r\n"},
      {-1, false, "R:920224/0905 1@N0CALL via DB0XYZ RBX V1.42\r\n"},
      {-32768, false, "R:920224/0905 1@N0CALL via DB0XYZ RBX V1.42\r\n"},
      {500, true, "R:920224/0905 1@N0CALL.DB0XYZ via DB0XYZ RBX V1.42\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.num_users);
    SetUp();  // puts every file back
    // Must follow SetUp(), which writes a system record with a count of 1.
    put("pms/rbxpms.sys", old_sys(c.num_users));
    if (!c.user_file) std::filesystem::remove(dir_ / "pms/rbxpms.usr");
    EXPECT_EQ(run(), kExitSuccess) << err_;
    EXPECT_EQ(get("pms/mail/msg00001.txt"),
              std::string(c.header) + "Hello\r\n\x1A");
  }
}

TEST_F(UpgradeTest, MissingMessageKeepsItsRecordAndFailsTheRun) {
  std::filesystem::remove(dir_ / "pms/mail/msg00001.txt");
  EXPECT_EQ(run(), kExitFailure);
  EXPECT_EQ(out_, "Converted message 2 ok\n");
  EXPECT_EQ(err_, "error : cannot open '" + (dir_ / "pms/mail/msg00001.txt") +
                      "': No such file or directory\n");
  // Only the text is gone from the expected store: both index records are converted and the
  // version is stamped, even though the run fails.
  Snapshot expected = upgraded();
  expected.erase("pms/mail/msg00001.txt");
  EXPECT_EQ(snapshot(dir_.path()), expected);
}

TEST_F(UpgradeTest, ReplacesFilesUnderTheirUpperCaseNames) {
  // Renames go from the innermost name outwards, since each path still uses the lower-case names
  // of its parents. The second message keeps its lower-case name, which gives a store of mixed
  // case.
  std::filesystem::rename(dir_ / "pms/mail/msg00001.txt",
                          dir_ / "pms/mail/MSG00001.TXT");
  std::filesystem::rename(dir_ / "pms/mail", dir_ / "pms/MAIL");
  for (const char* name :
       {"rbxpms.sys", "rbxpms.usr", "rbxpms.cfg", "rbxpms.idx"}) {
    std::string upper = name;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(ch));
    std::filesystem::rename(dir_ / ("pms/" + std::string(name)),
                            dir_ / ("pms/" + upper));
  }
  std::filesystem::rename(dir_ / "pms", dir_ / "PMS");
  EXPECT_EQ(run(), kExitSuccess) << err_;
  // Each file must be replaced under the name it was found by; a second copy under a lower-case
  // name would be an extra entry in the snapshot.
  Snapshot expected;
  for (const auto& [path, bytes] : upgraded()) {
    std::string upper = path;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(ch));
    if (path == "pms/mail/msg00002.txt") upper = "PMS/MAIL/msg00002.txt";
    expected[upper] = bytes;
  }
  EXPECT_EQ(snapshot(dir_.path()), expected);
}

// One header per message, and one note per message however many records
// name it again.
TEST_F(UpgradeTest, MessageIndexedTwiceGetsOneHeader) {
  put("pms/rbxpms.idx",
      old_index_record(1, "First") + old_index_record(2, "Second") +
          old_index_record(1, "Again") + old_index_record(1, "Thrice") +
          old_index_record(2, "Twice"));
  EXPECT_EQ(run(), kExitSuccess);
  EXPECT_EQ(out_, "Converted message 1 ok\nConverted message 2 ok\n");
  // Message 1 has three records and message 2 has two, so the notes count 2 and 1 beyond the
  // first. The notes do not make the run fail.
  EXPECT_EQ(err_,
            "note : message 1 is indexed more than once (2 more records); its "
            "text was rewritten once\n"
            "note : message 2 is indexed more than once (1 more record); its "
            "text was rewritten once\n");
  // Repeated records are converted too and keep their places; only the rewriting of the text is
  // done once.
  EXPECT_EQ(get("pms/rbxpms.idx"),
            new_index_record(1, "First") + new_index_record(2, "Second") +
                new_index_record(1, "Again") + new_index_record(1, "Thrice") +
                new_index_record(2, "Twice"));
  EXPECT_EQ(get("pms/mail/msg00001.txt"), header(1) + "Hello\r\n\x1A");
}

TEST_F(UpgradeTest, StopsOnAnUnwritableTextKeepingTheMessagesBeforeIt) {
  // Messages are committed in batches; a failure in the middle of the
  // second batch must keep the work before it, and a rerun finishes.
  constexpr unsigned kMessages = 600;
  constexpr unsigned kBlocked = 300;
  std::string index;
  std::string out;
  Snapshot expected = upgraded();
  // Starts from the two-message store for its other files; the index is rebuilt record by record,
  // and the loop overwrites both texts.
  expected["pms/rbxpms.idx"] = "";
  for (unsigned n = 1; n <= kMessages; ++n) {
    auto msg_num = static_cast<std::uint16_t>(n);
    index += old_index_record(msg_num, "Bulk");
    expected["pms/rbxpms.idx"] += new_index_record(msg_num, "Bulk");
    std::string name = "pms/mail/" + message_name(msg_num);
    put(name, "Text " + std::to_string(n) + "\r\n");
    expected[name] = header(n) + "Text " + std::to_string(n) + "\r\n\x1A";
    out += "Converted message " + std::to_string(n) + " ok\n";
  }
  put("pms/rbxpms.idx", index);
  // A directory under the temporary name of message 300 makes creating that file fail, even for a
  // user whom file permissions would not stop.
  std::string blocked = dir_ / ("pms/mail/" + message_temp_name(kBlocked));
  test::make_dir(blocked);

  EXPECT_EQ(run(), kExitFailure);
  // Cuts the full progress text just before message 300, leaving the lines for 1 to 299.
  std::string before_blocked =
      out.substr(0, out.find("Converted message " + std::to_string(kBlocked)));
  EXPECT_EQ(out_, before_blocked);
  EXPECT_EQ(err_.rfind("error : cannot create '" + blocked + "'", 0), 0u)
      << err_;
  // The journal holds exactly the 299 records before the failure, and that is what lets the rerun
  // go on from message 300.
  EXPECT_EQ(get("pms/rbxpms.i$$"),
            expected["pms/rbxpms.idx"].substr(0, (kBlocked - 1) * kIdxSize));
  EXPECT_EQ(get("pms/mail/msg00001.txt"), expected["pms/mail/msg00001.txt"]);
  EXPECT_EQ(get("pms/mail/msg00300.txt"), "Text 300\r\n");

  std::filesystem::remove(blocked);
  EXPECT_EQ(run(), kExitSuccess) << err_;
  // The rerun reports 300 to 600 only, so finished messages are neither converted nor announced
  // again.
  EXPECT_EQ(out_, out.substr(before_blocked.size()));
  EXPECT_EQ(snapshot(dir_.path()), expected);
}

// The states an interrupted run can leave, made by hand; each rerun must end
// with the store of one uninterrupted run.
// A POSIX ACL as the kernel keeps it in system.posix_acl_*: version 2,
// then (tag, permissions, id) entries in order of tag and id.
std::string posix_acl(uid_t user, unsigned user_perms, unsigned mask) {
  // Low half first, to match the byte order of le16.
  auto le32 = [](std::uint32_t value) {
    return le16(value & 0xFFFF) + le16(value >> 16);
  };
  constexpr std::uint32_t kNoId = 0xFFFFFFFF;
  auto entry = [&](unsigned tag, unsigned perms, std::uint32_t id) {
    return le16(tag) + le16(perms) + le32(id);
  };
  // Gives 4 bytes of version and five entries of 8 bytes, 44 in all. Only the entry with tag 0x02
  // carries a user id.
  return le32(2) + entry(0x01, 6, kNoId) + entry(0x02, user_perms, user) +
         entry(0x04, 4, kNoId) + entry(0x10, mask, kNoId) +
         entry(0x20, 0, kNoId);
}

std::optional<std::string> attribute(const std::string& path,
                                     const char* name) {
  // Must exceed the longest value tested, 2000 bytes: getxattr fails when the buffer is too small,
  // and any failure comes back here as no attribute.
  char value[4096];
  ssize_t size = getxattr(path.c_str(), name, value, sizeof value);
  if (size < 0) return std::nullopt;
  // Built with its size, since the value has no terminator and an ACL contains zero bytes.
  return std::string(value, static_cast<std::size_t>(size));
}

// A replaced file keeps its ACL and extended attributes, as cp -a keeps
// them, and a file that had no ACL gets none from its directory's default.
TEST_F(UpgradeTest, ReplacedFilesKeepTheirAclAndAttributes) {
  const std::string message = dir_ / "pms/mail/msg00001.txt";
  const std::string plain = dir_ / "pms/mail/msg00002.txt";
  const std::string index = dir_ / "pms/rbxpms.idx";
  const std::string message_acl = posix_acl(1234, 6, 6);
  const std::string index_acl = posix_acl(4321, 4, 4);
  auto set = [](const std::string& path, const char* name,
                const std::string& value) {
    return setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
  };
  // Also probes the file system: without support for attributes, or below for ACLs, the test is
  // skipped and not failed.
  if (!set(message, "user.note", "kept")) {
    GTEST_SKIP() << "no extended attributes here: " << std::strerror(errno);
  }
  if (!set(message, "system.posix_acl_access", message_acl)) {
    GTEST_SKIP() << "no POSIX ACLs here: " << std::strerror(errno);
  }
  // Longer than a first read of a value takes.
  const std::string long_value(2000, 'v');
  ASSERT_TRUE(set(message, "user.long", long_value));
  ASSERT_TRUE(set(index, "system.posix_acl_access", index_acl));
  // Files created in this directory from now on inherit an ACL, including temporary texts. The
  // second message has none of its own, so its replacement must lose the inherited one.
  ASSERT_TRUE(
      set(dir_ / "pms/mail", "system.posix_acl_default", posix_acl(99, 7, 7)));
  ASSERT_EQ(chmod(plain.c_str(), 0640), 0);

  EXPECT_EQ(run(), kExitSuccess) << err_;
  EXPECT_EQ(snapshot(dir_.path()), upgraded());
  EXPECT_EQ(attribute(message, "user.note"), "kept");
  EXPECT_EQ(attribute(message, "user.long"), long_value);
  EXPECT_EQ(attribute(message, "system.posix_acl_access"), message_acl);
  EXPECT_EQ(attribute(index, "system.posix_acl_access"), index_acl);
  EXPECT_EQ(attribute(plain, "system.posix_acl_access"), std::nullopt);
  struct stat st;
  ASSERT_EQ(stat(plain.c_str(), &st), 0);
  // The mask drops the file type and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Builds states from three pieces: the stamped system record, the journal rbxpms.i$$ of converted
// index records, and a message's temporary text. In these tests a record is in the journal before
// its text is renamed into place.
class ResumeTest : public UpgradeTest {
 protected:
  void stamp() { put("pms/rbxpms.sys", old_sys(1) + le16(142)); }
  void rewrite_into_temp(std::uint16_t msg_num) {
    Problem error;
    std::string name = "pms/mail/" + message_name(msg_num);
    // Uses the real rewriting with the fixture's time and callsigns, so the text equals the one in
    // upgraded(). The message itself is not replaced; callers do the rename. A failed ASSERT
    // leaves only this helper, not the calling test.
    ASSERT_EQ(rewrite_message(host_file_system(), kNow, msg_num,
                              {"N0CALL", ".DB0XYZ", "via DB0XYZ"}, dir_ / name,
                              dir_ / ("pms/mail/" + message_temp_name(msg_num)),
                              error),
              RewriteResult::kWritten);
  }
};

TEST_F(ResumeTest, StoppedBeforeTheFirstRecord) {
  stamp();
  put("pms/rbxpms.i$$", "");
  EXPECT_EQ(run(), kExitSuccess) << err_;
  EXPECT_EQ(snapshot(dir_.path()), upgraded());
}

// Without the version stamp the journal's content does not count: these 11 bytes are no record,
// yet the run succeeds where a stamped store with a wrong journal is refused.
TEST_F(ResumeTest, StoppedBeforeStampingIgnoresTheStaleJournal) {
  put("pms/rbxpms.i$$", "stale bytes");
  EXPECT_EQ(run(), kExitSuccess) << err_;
  EXPECT_EQ(snapshot(dir_.path()), upgraded());
}

// Record 1 is journaled but its text is still the old one, so the rerun has to put the waiting
// temporary text in place, and it reports message 1 as well.
TEST_F(ResumeTest, StoppedBetweenJournalAndRename) {
  stamp();
  rewrite_into_temp(1);
  put("pms/rbxpms.i$$", new_index_record(1, "First"));
  EXPECT_EQ(run(), kExitSuccess) << err_;
  EXPECT_EQ(out_, "Converted message 1 ok\nConverted message 2 ok\n");
  EXPECT_EQ(snapshot(dir_.path()), upgraded());
}

// With record 1 journaled and no temporary text left, message 1 counts as done; rewriting it would
// add a second header.
TEST_F(ResumeTest, StoppedAfterRenameDoesNotRewriteAgain) {
  stamp();
  rewrite_into_temp(1);
  std::filesystem::rename(dir_ / "pms/mail/msg00001.t$$",
                          dir_ / "pms/mail/msg00001.txt");
  // A fragment of the second record, and a half-written second message.
  put("pms/rbxpms.i$$", new_index_record(1, "First") +
                            new_index_record(2, "Second").substr(0, 50));
  put("pms/mail/msg00002.t$$", "R:9202");
  EXPECT_EQ(run(), kExitSuccess) << err_;
  EXPECT_EQ(out_, "Converted message 2 ok\n");
  EXPECT_EQ(snapshot(dir_.path()), upgraded());
}

// Everything is converted except that the old index is still in place, so the rerun has no message
// to announce.
TEST_F(ResumeTest, StoppedBeforeTheIndexRename) {
  stamp();
  for (std::uint16_t msg_num : {std::uint16_t{1}, std::uint16_t{2}}) {
    rewrite_into_temp(msg_num);
    std::string name = "pms/mail/" + message_name(msg_num);
    std::filesystem::rename(dir_ / ("pms/mail/" + message_temp_name(msg_num)),
                            dir_ / name);
  }
  put("pms/rbxpms.i$$",
      new_index_record(1, "First") + new_index_record(2, "Second"));
  EXPECT_EQ(run(), kExitSuccess) << err_;
  EXPECT_EQ(out_, "");
  EXPECT_EQ(snapshot(dir_.path()), upgraded());
}

TEST_F(ResumeTest, RefusesAJournalThatDoesNotMatchTheIndex) {
  stamp();
  // The differing third argument makes this record disagree with the first one of the index. The
  // refusal must leave the journal as it is too.
  put("pms/rbxpms.i$$", new_index_record(1, "First", "OTHER"));
  Snapshot before = snapshot(dir_.path());
  EXPECT_EQ(run(), kExitFailure);
  EXPECT_NE(err_.find("record 1 does not match"), std::string::npos) << err_;
  EXPECT_EQ(snapshot(dir_.path()), before);

  // The first two records match, but the index has only two whole records, so the third has no
  // counterpart.
  put("pms/rbxpms.i$$", new_index_record(1, "First") +
                            new_index_record(2, "Second") +
                            new_index_record(3, "Third"));
  before = snapshot(dir_.path());
  EXPECT_EQ(run(), kExitFailure);
  EXPECT_NE(err_.find("record 3 does not match"), std::string::npos) << err_;
  EXPECT_EQ(snapshot(dir_.path()), before);
}

// Neither the text nor a temporary one exists for the journaled record. The rerun must report that
// and fail, yet still convert message 2.
TEST_F(ResumeTest, ReportsAJournaledMessageThatIsStillMissing) {
  std::filesystem::remove(dir_ / "pms/mail/msg00001.txt");
  stamp();
  put("pms/rbxpms.i$$", new_index_record(1, "First"));
  EXPECT_EQ(run(), kExitFailure);
  EXPECT_NE(err_.find("msg00001.txt"), std::string::npos) << err_;
  EXPECT_EQ(out_, "Converted message 2 ok\n");
}

}  // namespace
}  // namespace mbx
