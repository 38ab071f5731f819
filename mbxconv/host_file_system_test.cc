// The machine's file system keeps the promises of file_system.h on names
// a store's owner controls: links, FIFOs, devices, files that grow and
// directories swapped for a link once pinned.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "mbxconv/file_system.h"
#include "mbxconv/test_util.h"

namespace mbx {
namespace {

FileSystem& fs = host_file_system();

// Each mode on each kind of name; /dev/null stands for any device, which
// only root may make in a directory of its own.
TEST(HostFileSystem, OpensOnlyRegularFilesAndFollowsALinkOnlyToRead) {
  test::TempDir dir;
  test::write_file(dir / "file", "text");
  ASSERT_EQ(symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", (dir / "device").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  test::make_dir(dir / "dir");
  ASSERT_EQ(link((dir / "file").c_str(), (dir / "other name").c_str()), 0);
  const int link_error = kind_error(FileKind::kSymbolicLink);
  const struct {
    const char* name;
    OpenMode mode;
    int error;
  } cases[] = {
      {"link", OpenMode::kRead, 0},
      {"link", OpenMode::kReadOwn, link_error},
      {"link", OpenMode::kReadWrite, link_error},
      {"device", OpenMode::kRead, kind_error(FileKind::kCharacterDevice)},
      {"device", OpenMode::kReadWrite, link_error},
      {"fifo", OpenMode::kRead, kind_error(FileKind::kFifo)},
      {"fifo", OpenMode::kReadWrite, kind_error(FileKind::kFifo)},
      {"dir", OpenMode::kRead, kind_error(FileKind::kDirectory)},
      {"dir", OpenMode::kCreate, EISDIR},
      {"other name", OpenMode::kRead, 0},
      {"other name", OpenMode::kReadWrite, kOtherNames},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", mode " +
                 std::to_string(static_cast<int>(c.mode)));
    std::unique_ptr<File> file;
    EXPECT_EQ(fs.open(dir / c.name, c.mode, file), c.error);
  }
  FileStatus status;
  ASSERT_EQ(fs.file_status(dir / "fifo", status), 0);
  EXPECT_EQ(status.kind, FileKind::kFifo);
  FileKind kind = FileKind::kRegular;
  ASSERT_EQ(fs.name_kind(dir / "link", kind), 0);
  EXPECT_EQ(kind, FileKind::kSymbolicLink);
}

TEST(HostFileSystem, CreatingReplacesALinkAndLeavesItsTarget) {
  test::TempDir dir;
  test::write_file(dir / "target", "kept");
  ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "new").c_str()), 0);
  std::unique_ptr<File> file;
  ASSERT_EQ(fs.open(dir / "new", OpenMode::kCreate, file), 0);
  const std::string text = "written";
  ASSERT_EQ(file->write({reinterpret_cast<const std::uint8_t*>(text.data()),
                         text.size()}),
            0);
  ASSERT_EQ(file->close(), 0);
  struct stat st;
  ASSERT_EQ(lstat((dir / "new").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(test::read_file(dir / "new"), "written");
  EXPECT_EQ(test::read_file(dir / "target"), "kept");
}

TEST(HostFileSystem, ReadsEndAtTheSizeTheFileHadWhenOpened) {
  test::TempDir dir;
  test::write_file(dir / "growing", "0123456789");
  std::unique_ptr<File> file;
  ASSERT_EQ(fs.open(dir / "growing", OpenMode::kRead, file), 0);
  std::ofstream(dir / "growing", std::ios::app) << "more and more";
  std::uint8_t buffer[64];
  std::size_t got = 0;
  ASSERT_EQ(read_fully(*file, buffer, got), 0);
  EXPECT_EQ(std::string(buffer, buffer + got), "0123456789");
  // A seek back reads again up to the same end.
  ASSERT_EQ(file->seek(4), 0);
  ASSERT_EQ(read_fully(*file, buffer, got), 0);
  EXPECT_EQ(got, 6u);
}

// The lock's own descriptor reads the file, from its start, to its size
// when locked; another lock, here on another descriptor, is kept out.
TEST(HostFileSystem, ALockedFileIsReadThroughItsLock) {
  test::TempDir dir;
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "exclusive");
    const std::string path = dir / (shared ? "shared" : "exclusive");
    test::write_file(path, "station lines");
    std::unique_ptr<Lock> lock;
    LockReach reach = LockReach::kThisMachine;
    ASSERT_EQ(
        shared ? fs.lock_shared(path, lock, reach) : fs.lock(path, lock, reach),
        0);
    std::ofstream(path, std::ios::app) << ", grown since";
    std::uint8_t buffer[64];
    std::size_t got = 0;
    ASSERT_EQ(read_fully(lock->file(), buffer, got), 0);
    EXPECT_EQ(std::string(buffer, buffer + got), "station lines");
    std::unique_ptr<Lock> other;
    EXPECT_EQ(fs.lock(path, other, reach), EWOULDBLOCK);
  }
}

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  EXPECT_EQ(fs.list(dir, [&](std::string_view name) { names.emplace(name); }),
            0);
  return names;
}

int write_text(File& file, const std::string& text) {
  return file.write(
      {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// The store's directory is pinned, then renamed away and a link to another
// account's directory put at its name: every call on a path under the pin
// still works in the directory pinned, and the other one is left as it was.
TEST(HostFileSystem, APinnedDirectoryKeepsItsCallsWhenItsNameBecomesALink) {
  test::TempDir dir;
  test::make_dir(dir / "store");
  test::make_dir(dir / "store/mail");
  test::make_dir(dir / "other");
  for (const char* path : {"store/mail/old", "other/old"}) {
    test::write_file(dir / path, "old text");
  }
  const std::string store = dir / "store";
  const std::string mail = store + "/mail";
  PinnedDirectory store_pin;
  PinnedDirectory mail_pin;
  ASSERT_EQ(fs.pin_directory(store, store_pin), 0);
  // Resolved from the pin of its parent, which is swapped first.
  ASSERT_EQ(rename(store.c_str(), (dir / "moved").c_str()), 0);
  ASSERT_EQ(symlink((dir / "other").c_str(), store.c_str()), 0);
  ASSERT_EQ(fs.pin_directory(mail, mail_pin), 0);
  EXPECT_FALSE(store_pin.through_link);
  EXPECT_FALSE(mail_pin.through_link);
  EXPECT_EQ(mail_pin.owner.uid, geteuid());
  ASSERT_EQ(rename((dir / "moved/mail").c_str(), (dir / "moved/away").c_str()),
            0);
  ASSERT_EQ(symlink((dir / "other").c_str(), (dir / "moved/mail").c_str()), 0);

  std::unique_ptr<File> file;
  ASSERT_EQ(fs.open(mail + "/new", OpenMode::kCreate, file), 0);
  ASSERT_EQ(write_text(*file, "new text"), 0);
  ASSERT_EQ(file->close(), 0);
  ASSERT_EQ(fs.open(mail + "/new", OpenMode::kReadWrite, file), 0);
  ASSERT_EQ(fs.rename(mail + "/new", mail + "/old"), 0);
  ASSERT_EQ(fs.open(mail + "/gone", OpenMode::kCreate, file), 0);
  ASSERT_EQ(fs.remove(mail + "/gone"), 0);
  std::unique_ptr<Lock> lock;
  LockReach reach;
  ASSERT_EQ(fs.lock(mail + "/old", lock, reach), 0);
  FileStatus status;
  ASSERT_EQ(fs.file_status(mail + "/old", status), 0);
  EXPECT_EQ(status.size, 8u);
  // The pinned directory itself, not what has its name now.
  FileKind kind = FileKind::kSymbolicLink;
  ASSERT_EQ(fs.name_kind(mail, kind), 0);
  EXPECT_EQ(kind, FileKind::kDirectory);
  EXPECT_EQ(fs.may_write(mail), 0);
  EXPECT_EQ(fs.sync_directory(mail), 0);
  EXPECT_EQ(fs.sync_file_system(mail), 0);
  Room room;
  ASSERT_EQ(fs.room(mail, room), 0);
  struct stat st;
  ASSERT_EQ(stat(dir.path().c_str(), &st), 0);
  EXPECT_EQ(room.device, st.st_dev);
  EXPECT_EQ(names_in(mail), std::set<std::string>{"old"});

  EXPECT_EQ(test::read_file(dir / "moved/away/old"), "new text");
  EXPECT_EQ(test::read_file(dir / "other/old"), "old text");
  EXPECT_EQ(names_in(dir / "other"), std::set<std::string>{"old"});
  // Let go, the paths lead through the links again.
  lock.reset();
  mail_pin.pin.reset();
  EXPECT_EQ(names_in(mail), std::set<std::string>{"old"});
  EXPECT_EQ(fs.file_status(mail + "/old", status), 0);
  EXPECT_EQ(status.size, 8u);
  store_pin.pin.reset();
  EXPECT_EQ(names_in(store), std::set<std::string>{"old"});
}

TEST(HostFileSystem, PinningFollowsALinkAndSaysSoAndPinsOnlyADirectory) {
  test::TempDir dir;
  test::make_dir(dir / "real");
  test::write_file(dir / "file", "text");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(symlink((dir / "file").c_str(), (dir / "file link").c_str()), 0);
  const struct {
    const char* name;
    int error;
    bool through_link;
  } cases[] = {
      {"real", 0, false},       {"link", 0, true},
      {"file", ENOTDIR, false}, {"file link", ENOTDIR, false},
      {"fifo", ENOTDIR, false}, {"missing", ENOENT, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PinnedDirectory pinned;
    ASSERT_EQ(fs.pin_directory(dir / c.name, pinned), c.error);
    EXPECT_EQ(pinned.pin != nullptr, c.error == 0);
    if (c.error != 0) continue;
    EXPECT_EQ(pinned.through_link, c.through_link);
    EXPECT_EQ(pinned.owner.uid, geteuid());
  }
}

}  // namespace
}  // namespace mbx
