/*
 * Builds small helpers on the FileSystem and File interfaces alone, so they work the same on the
 * real file system and on a test's. Scratch files that were opened are closed and then removed
 * even after a failure, and an earlier error is reported before one from the removal. FileStream
 * keeps its first error and from then on no longer touches the file.
 */
#include "mbxconv/file_system.h"

namespace mbx {

// kRegular comes first in the enum and so gives 0, no error; kFifo, the third, gives -2.
int kind_error(FileKind kind) { return -static_cast<int>(kind); }

int measure_block_size(FileSystem& fs, const std::string& scratch_path,
                       std::uint64_t& block) {
  std::unique_ptr<File> file;
  if (int error = fs.open(scratch_path, OpenMode::kCreate, file)) return error;
  const std::uint8_t byte = 0;
  std::uint64_t taken = 0;
  int error = file->write({&byte, 1});
  // Synced before asking, since a file system may put off giving a file its blocks until the data
  // is flushed.
  if (error == 0) error = file->sync();
  if (error == 0) error = file->allocated(taken);
  file.reset();
  int removed = fs.remove(scratch_path);
  if (error == 0 && taken > 0) block = taken;
  return error != 0 ? error : removed;
}

ReserveFailure reserve_room_for(FileSystem& fs,
                                std::span<const Reservation> wants) {
  ReserveFailure failure;
  // Holds each file open until all wants are answered, so that wants on one file system add up:
  // with 15 MB free, the second of two 10 MB wants fails.
  std::vector<std::unique_ptr<File>> held;
  for (const Reservation& want : wants) {
    // Added even for a want of 0 bytes, so that held[i] stays paired with wants[i].
    held.emplace_back();
    if (want.bytes == 0) continue;
    int error = fs.open(want.scratch_path, OpenMode::kCreate, held.back());
    if (error == 0) error = held.back()->allocate(want.bytes);
    if (error != 0) {
      failure = {error, want.scratch_path, false};
      break;
    }
  }
  for (std::size_t i = 0; i < held.size(); ++i) {
    if (!held[i]) continue;
    held[i].reset();
    int error = fs.remove(wants[i].scratch_path);
    if (error != 0 && failure.error == 0) {
      failure = {error, wants[i].scratch_path, true};
    }
  }
  return failure;
}

int read_fully(File& file, std::span<std::uint8_t> buffer, std::size_t& got) {
  got = 0;
  while (got < buffer.size()) {
    std::size_t n = 0;
    if (int error = file.read(buffer.subspan(got), n)) return error;
    if (n == 0) break;
    got += n;
  }
  return 0;
}

std::size_t FileStream::read(char* data, std::size_t size) {
  if (error_ != 0) return 0;
  std::size_t got = 0;
  error_ = file_.read({reinterpret_cast<std::uint8_t*>(data), size}, got);
  return error_ == 0 ? got : 0;
}

bool FileStream::write(const char* data, std::size_t size) {
  if (error_ == 0) {
    error_ = file_.write({reinterpret_cast<const std::uint8_t*>(data), size});
  }
  return error_ == 0;
}

}  // namespace mbx
