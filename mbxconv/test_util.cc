/*
 * Builds the fixtures that upgrade tests start from and compare against: scratch directories,
 * whole files, store records and captured output. Bytes pass through as std::string and files open
 * in binary mode, so records with zero bytes survive a round trip. The old and new index records
 * share their fixed field values, and the header text agrees with kNow, so these change together.
 */
#include "mbxconv/test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace mbx::test {

TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "mbxconv_test.XXXXXX").string();
  // mkdtemp overwrites the Xs in place, which is why the pattern is a writable string and becomes
  // the path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot create a scratch directory";
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  // A failed ASSERT returns from this helper only; the calling test goes on.
  ASSERT_NE(file, nullptr) << path;
  EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  EXPECT_EQ(std::fclose(file), 0);
}

std::string read_file(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return "<missing>";
  std::string bytes;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    bytes.append(buffer, n);
  }
  std::fclose(file);
  return bytes;
}

bool file_exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

void make_dir(const std::string& path) {
  std::error_code error;
  // Missing parents are created too, and a directory that already exists is no error.
  std::filesystem::create_directories(path, error);
  ASSERT_FALSE(error) << path;
}

std::string bytes_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string old_sys(int num_users) {
  return old_store::sys_record(num_users, 120, 45);
}

std::string user_record(const char* homebbs) {
  return old_store::user_record({"N0CALL", "", homebbs});
}

std::string old_index_record(std::uint16_t msg_num, const char* subject) {
  return old_store::old_index_record(
      {100, 1, msg_num, "ALL", "DL1ABC", "", subject});
}

// Field by field, as the new layout places them: the old record's fields
// at their offsets, then the identifier in the 21 bytes that end it.
std::string new_index_record(std::uint16_t msg_num, const char* subject,
                             const std::string& sysop) {
  using old_store::text_field;
  // Message 7 with sysop N0CALL ends in the identifier "7_N0CALL".
  return le16(100) + le16(1) + le16(msg_num) + text_field("ALL", 41) +
         text_field("DL1ABC", 41) + text_field("", 10) +
         text_field(subject, 81) +
         text_field(std::to_string(msg_num) + "_" + sysop, 21);
}

std::string header(unsigned msg_num) {
  // 920224/0905 is kNow, 1992-02-24 at 09:05, as year, month, day and time.
  return "R:920224/0905 " + std::to_string(msg_num) +
         "@N0CALL.DB0XYZ via DB0XYZ RBX V1.42\r\n";
}

Output capture(const std::function<int(Clock&, std::FILE*, std::FILE*)>& run) {
  char* out_text = nullptr;
  char* err_text = nullptr;
  std::size_t out_size = 0;
  std::size_t err_size = 0;
  std::FILE* out = open_memstream(&out_text, &out_size);
  std::FILE* err = open_memstream(&err_text, &err_size);
  FixedClock clock(kNow);
  int status = run(clock, out, err);
  // Closing flushes the streams and settles the text pointers and sizes, so it must come before
  // they are read.
  std::fclose(out);
  std::fclose(err);
  Output output{status, std::string(out_text, out_size),
                std::string(err_text, err_size)};
  // open_memstream allocates these buffers with malloc and leaves freeing them to the caller, once
  // the text is copied.
  std::free(out_text);
  std::free(err_text);
  return output;
}

}  // namespace mbx::test
