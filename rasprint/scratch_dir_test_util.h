// A directory of its own for a test, removed with all it holds.
#ifndef RASPRINT_SCRATCH_DIR_TEST_UTIL_H_
#define RASPRINT_SCRATCH_DIR_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace rasprint {

class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/rasprint_test.XXXXXX";
    EXPECT_NE(mkdtemp(pattern), nullptr);
    path_ = pattern;
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace rasprint

#endif  // RASPRINT_SCRATCH_DIR_TEST_UTIL_H_
