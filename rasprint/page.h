// The page as rasprint reads it: a regular file from where it stands to
// its end, its row count known from its length, or a stream (a pipe, a
// FIFO, a terminal) read to its end as its bytes come, each wait for them
// one a key or a stop signal can end. A stream may be held whole in an
// unnamed file in $TMPDIR, never in memory, for a printer that needs the
// row count before the first row.
#ifndef RASPRINT_PAGE_H_
#define RASPRINT_PAGE_H_

#include <array>
#include <cstdint>
#include <span>

#include "rasprint/report.h"

namespace rasprint {

// The row count of a page read as a stream, before its end is seen.
constexpr std::uint64_t kRowsUnknown = UINT64_MAX;

// How a read of a stream waits for its bytes.
class StreamWait {
 public:
  // Waits until |fd| has something to read (bytes, its end or an error).
  // Returns false when a key or a stop signal ended the wait first; the key
  // stays queued.
  virtual bool wait_for(int fd) = 0;

 protected:
  ~StreamWait() = default;
};

class Page {
 public:
  Page() = default;
  ~Page() { close(); }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // Opens the page |name| (- for standard input), which must outlive the
  // page. Gives the row count of a regular file (a short last row counts),
  // or kRowsUnknown for a stream, which is open once it has a writer. A
  // device is refused by its kind; a name that cannot be opened is named
  // alone.
  Step open(const char* name, StreamWait& wait);
  // Reads into |room| and gives the count of bytes, 0 at the end: a file
  // fills it but at its end, a stream gives what has arrived.
  Step read(std::span<std::uint8_t> room, StreamWait& wait);
  // Reads the stream to its end into an unnamed file, which the page then
  // reads from its start as a file. Gives the row count.
  Step hold(StreamWait& wait);
  void close();

 private:
  Step failed(Action action, const char* path, int error) const;

  int fd_ = -1;
  bool stream_ = false;
  const char* name_ = "";
  const char* held_in_ = "";  // the directory of the unnamed file
  // The stream passes through here on its way to the unnamed file.
  std::array<std::uint8_t, 64 * 1024> copied_;
};

}  // namespace rasprint

#endif  // RASPRINT_PAGE_H_
