#include "mbxconv/journal.h"

#include "mbxconv/metadata.h"

namespace mbx {

int Journal::create(const Owner& owner) {
  durable_ = 0;
  if (int error = fs_.open(path_, OpenMode::kCreate, file_)) return error;
  if (int error = give_owner(*file_, owner)) return error;
  return file_->sync();
}

int Journal::open() {
  durable_ = 0;
  return fs_.open(path_, OpenMode::kReadWrite, file_);
}

ReadResult Journal::read(std::span<std::uint8_t, kIdxSize> record, int& error) {
  FileStream stream(*file_);
  ReadResult result = read_record(stream, record);
  error = stream.error();
  return result;
}

int Journal::resume(std::size_t records) {
  if (int error = file_->truncate(records * kIdxSize)) return error;
  // The records may be in the page cache only, left by a run that was
  // killed: a rename on their word must wait until they are durable.
  if (int error = file_->sync()) return error;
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

int Journal::close() {
  if (int error = file_->sync()) return error;
  return file_->close();
}

}  // namespace mbx
