#include "mbxconv/directory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "mbxconv/test_util.h"

namespace mbx {
namespace {

TEST(Directory, FindsNamesWhateverTheirCase) {
  test::TempDir dir;
  test::write_file(dir / "RBXPMS.SYS", "");
  test::write_file(dir / "Msg00001.Txt", "");
  test::write_file(dir / "MSG00002.TXT", "");
  test::write_file(dir / "msg00002.txt", "");
  test::write_file(dir / "MSG00003.TXT", "");
  test::write_file(dir / "MSG00003.T$$", "");
  test::write_file(dir / "msg00004.t$$", "");
  test::write_file(dir / "Msg00005.txt", "");
  test::write_file(dir / "MSG00005.TXT", "");
  test::write_file(dir / "msg65535.txt.bak", "");
  Directory listed(dir.path());
  ASSERT_EQ(listed.list(host_file_system()), 0);
  EXPECT_TRUE(listed.has("rbxpms.sys"));
  EXPECT_EQ(listed.path_of("rbxpms.sys"), dir / "RBXPMS.SYS");
  EXPECT_EQ(listed.path_of("msg00001.txt"), dir / "Msg00001.Txt");
  // Names that differ only in case: the lower-case one is taken.
  EXPECT_EQ(listed.path_of("msg00002.txt"), dir / "msg00002.txt");
  EXPECT_EQ(listed.path_of("msg00003.txt"), dir / "MSG00003.TXT");
  EXPECT_EQ(listed.path_of("msg00003.t$$"), dir / "MSG00003.T$$");
  EXPECT_TRUE(listed.has("msg00004.t$$"));
  EXPECT_FALSE(listed.has("msg00004.txt"));
  EXPECT_EQ(listed.path_of("msg00004.txt"), dir / "msg00004.txt");
  // Otherwise the first in byte order, which is the upper-case one.
  EXPECT_EQ(listed.path_of("msg00005.txt"), dir / "MSG00005.TXT");
  EXPECT_FALSE(listed.has("msg65535.txt"));
  EXPECT_TRUE(listed.has("msg65535.txt.bak"));
  // A file that does not exist yet is created in lower case.
  EXPECT_FALSE(listed.has("rbxpms.i$$"));
  EXPECT_EQ(listed.path_of("rbxpms.i$$"), dir / "rbxpms.i$$");
  EXPECT_EQ(Directory(".").path_of("pms"), "pms");

  Directory missing(dir / "nothing");
  EXPECT_EQ(missing.list(host_file_system()), ENOENT);
}

// So that on FAT a new name takes one directory entry, as its old file's
// short name does, not a long name besides.
TEST(Directory, NewNamesTakeTheCaseOfWhatTheyReplace) {
  test::TempDir dos;
  for (const char* name :
       {"RBXPMS.SYS", "RBXPMS.IDX", "MAIL", "MSG00467.TXT"}) {
    test::write_file(dos / name, "");
  }
  test::TempDir mixed;
  test::write_file(mixed / "MSG00001.TXT", "");
  test::write_file(mixed / "msg00002.txt", "");
  test::write_file(mixed / "Msg00003.Txt", "");
  Directory upper(dos.path());
  Directory other(mixed.path());
  ASSERT_EQ(upper.list(host_file_system()), 0);
  ASSERT_EQ(other.list(host_file_system()), 0);
  struct Case {
    const Directory& dir;
    const char* lower_name;
    const char* created_as;
  } cases[] = {
      {upper, "msg00467.t$$", "MSG00467.T$$"},
      {upper, "rbxpms.i$$", "RBXPMS.I$$"},
      {upper, "msg00001.t$$", "MSG00001.T$$"},
      {other, "msg00001.t$$", "MSG00001.T$$"},
      {other, "msg00002.t$$", "msg00002.t$$"},
      // Neither all lower nor all upper: a long name in any case.
      {other, "msg00003.t$$", "msg00003.t$$"},
      {other, "msg00004.t$$", "msg00004.t$$"},
      {other, "rbxpms.i$$", "rbxpms.i$$"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.dir.name_of(c.lower_name), c.created_as) << c.lower_name;
  }
}

TEST(Directory, CountsTheEntriesOfItsNamesOnFat) {
  struct Case {
    const char* name;
    std::uint64_t entries;
  } cases[] = {
      {"MSG00001.TXT", 1},           {"MSG00001.T$$", 1}, {"MAIL", 1},
      {"msg00001.txt", 2},           {"Msg00001.Txt", 2}, {"RBXPMS.SYS.BAK", 3},
      {"A NAME WITH BLANKS.TXT", 3},
  };
  test::TempDir dir;
  std::uint64_t all = 2;  // "." and ".."
  for (const Case& c : cases) {
    EXPECT_EQ(fat_entries(c.name), c.entries) << c.name;
    if (std::string(c.name) != "MSG00001.T$$") {
      test::write_file(dir / c.name, "");
      all += c.entries;
    }
  }
  Directory listed(dir.path());
  ASSERT_EQ(listed.list(host_file_system()), 0);
  EXPECT_EQ(listed.fat_entries(), all);
}

}  // namespace
}  // namespace mbx
