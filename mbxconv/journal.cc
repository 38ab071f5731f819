#include "mbxconv/journal.h"

#include <sys/stat.h>

#include <cerrno>

namespace mbx {

int Journal::create(const Owner& index) {
  durable_ = 0;
  // One left by a run that stopped before stamping is stale, and may have
  // taken the index's bits already: it goes rather than being emptied.
  if (int error = fs_.open(path_, OpenMode::kCreate, file_)) return error;
  Metadata writable{{index.uid, index.gid, index.mode | S_IRUSR | S_IWUSR}, {}};
  if (int error = give_metadata(*file_, writable)) return error;
  return file_->sync();
}

int Journal::open() {
  durable_ = 0;
  return fs_.open(path_, OpenMode::kReadOwn, file_);
}

ReadResult Journal::read(std::span<std::uint8_t, kIdxSize> record, int& error) {
  FileStream stream(*file_);
  ReadResult result = read_record(stream, record);
  error = stream.error();
  return result;
}

int Journal::resume(std::size_t records) {
  std::unique_ptr<File> writable;
  int error = fs_.open(path_, OpenMode::kReadWrite, writable);
  if (error == 0) {
    file_ = std::move(writable);
  } else if (error != EACCES) {
    return error;
  }
  std::uint64_t size = 0;
  if ((error = file_->size(size)) != 0) return error;
  // Appends follow the records read.
  error = size != records * kIdxSize ? file_->truncate(records * kIdxSize)
                                     : file_->seek(records * kIdxSize);
  if (error != 0) return error;
  // The records may be in the page cache only, left by a run that was
  // killed: a rename on their word must wait until they are durable.
  if ((error = file_->sync()) != 0) return error;
  durable_ = records;
  return 0;
}

int Journal::append(std::span<const std::uint8_t> records) {
  if (int error = file_->write(records)) return error;
  if (int error = file_->sync()) return error;
  durable_ += records.size() / kIdxSize;
  return 0;
}

int Journal::cut_back() {
  if (int error = file_->truncate(durable_ * kIdxSize)) return error;
  return file_->sync();
}

int Journal::close(const Metadata& index) {
  if (int error = give_metadata(*file_, index)) return error;
  if (int error = file_->sync()) return error;
  return file_->close();
}

}  // namespace mbx
