// rbxpms.i$$, the new index while the upgrade runs, is also the journal of
// the conversion: it holds the new records of the messages converted so
// far, in index order, and a run that was interrupted goes on from it.
//
// Two rules make it safe to go on from:
//
//   1. A record is appended only once the new text of its message, and the
//      text's name, are on stable storage. The caller syncs them first.
//   2. Nothing is renamed on the word of a record before the record is on
//      stable storage. append() returns only once its records are durable,
//      and resume() only once the records it counted are: a run that was
//      killed may have left them in the page cache alone, where the next
//      run reads them but a power cut still loses them.
//
// So a message with a record in the journal has its complete new text in
// place or in msgNNNNN.t$$, and a message without one its old text in place.
#ifndef MBXCONV_JOURNAL_H_
#define MBXCONV_JOURNAL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "mbxconv/file_system.h"
#include "mbxconv/metadata.h"
#include "mbxconv/records.h"

namespace mbx {

// Each call returns 0 or the errno value of its failure.
class Journal {
 public:
  Journal(FileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) {}

  const std::string& path() const { return path_; }

  // Creates an empty journal, in place of whatever has its name, and syncs
  // it. Once the
  // caller has synced its directory too, the store reads "interrupted". It
  // belongs to the owner and group of |index|, the index it is to replace, with
  // the index's permission bits and read and write for its owner, so that the
  // owner can go on with it after a crash whatever the index's bits; the rest
  // of the index's metadata it gets as it is closed.
  [[nodiscard]] int create(const Owner& index);

  // Opens the journal of an interrupted run read-only, to read its records
  // from the first with read(). A symbolic link at its name, or a journal
  // with other names, is refused, never followed.
  [[nodiscard]] int open();
  // Reads the next whole record; a fragment at the end counts as the end.
  [[nodiscard]] ReadResult read(std::span<std::uint8_t, kIdxSize> record,
                                int& error);
  // Goes on after the first |records| records read: reopens the journal to
  // write, as open() opens it, cuts off what follows them (a fragment that a
  // failed append left) and syncs it. It stays read-only when it may not be
  // written: a run that had closed it had given it the index's bits, with
  // all its records durable.
  [[nodiscard]] int resume(std::size_t records);

  // Appends whole records and syncs them.
  [[nodiscard]] int append(std::span<const std::uint8_t> records);
  // After a failed append: cuts the journal back to its durable records and
  // syncs it, so that no record names a text the caller then removes.
  [[nodiscard]] int cut_back();

  // Gives the journal the metadata of the index it is to replace, and syncs
  // and closes it.
  [[nodiscard]] int close(const Metadata& index);

 private:
  FileSystem& fs_;
  const std::string path_;
  std::unique_ptr<File> file_;
  std::size_t durable_ = 0;
};

}  // namespace mbx

#endif  // MBXCONV_JOURNAL_H_
