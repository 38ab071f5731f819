// Helpers shared by the mbxconv tests: scratch directories, whole-file
// access, a clock that stands still and the pieces of a small store.
#ifndef MBXCONV_TEST_UTIL_H_
#define MBXCONV_TEST_UTIL_H_

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "mbxconv/clock.h"
#include "mbxconv/old_store.h"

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

// The store's pieces: the time every test converts at, a configuration of
// station N0CALL forwarding "via DB0XYZ", records and routing headers.
inline constexpr LocalTime kNow{1992, 2, 24, 9, 5};
using old_store::kConfig;
using old_store::le16;
// An old system record of |num_users|, 120 and 45.
std::string old_sys(int num_users);
std::string user_record(const char* homebbs);
std::string old_index_record(std::uint16_t msg_num, const char* subject);
// What the upgrade makes of old_index_record(msg_num, subject), written
// out byte by byte.
std::string new_index_record(std::uint16_t msg_num, const char* subject,
                             const std::string& sysop = "N0CALL");
// The routing header line at kNow for station N0CALL of DB0XYZ.
std::string header(unsigned msg_num);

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

// A run's status and what it printed.
struct Output {
  int status;
  std::string out;
  std::string err;
};
// Calls |run| with a clock that stands at kNow and two streams in memory,
// and gives back what it returned and wrote.
Output capture(const std::function<int(Clock&, std::FILE*, std::FILE*)>& run);

}  // namespace mbx::test

#endif  // MBXCONV_TEST_UTIL_H_
