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

}  // namespace
}  // namespace mbx
