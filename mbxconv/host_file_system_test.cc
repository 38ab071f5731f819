// The machine's file system keeps the promises of file_system.h on names
// a store's owner controls: links, FIFOs, devices and files that grow.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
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

}  // namespace
}  // namespace mbx
