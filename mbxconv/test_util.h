// Helpers shared by the mbxconv tests: scratch directories, whole-file
// access and a clock that stands still.
#ifndef MBXCONV_TEST_UTIL_H_
#define MBXCONV_TEST_UTIL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "mbxconv/clock.h"

namespace mbx::test {

// A fresh directory, removed with its contents at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const {
    return path_ + "/" + name;
  }

 private:
  std::string path_;
};

void write_file(const std::string& path, const std::string& bytes);
// The whole file, or "<missing>" when it cannot be opened.
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
void make_dir(const std::string& path);

std::string bytes_of(const std::vector<std::uint8_t>& bytes);

class FixedClock final : public Clock {
 public:
  explicit FixedClock(LocalTime time) : time_(time) {}
  LocalTime local_time() override {
    ++reads;
    return time_;
  }
  int reads = 0;

 private:
  LocalTime time_;
};

}  // namespace mbx::test

#endif  // MBXCONV_TEST_UTIL_H_
