// What rasprint needs from the machine it runs on: the page, the files
// beside the program, the printer and the console keyboard. The real
// implementation is HostPlatform; tests use a fake. Texts handed out stay valid
// as long as the platform.
//
// A failure names the file as messages name it and the reason of the call
// that failed; a stop is a key (it stays queued) or a stop signal.
#ifndef RASPRINT_PLATFORM_H_
#define RASPRINT_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "rasprint/page.h"
#include "rasprint/program_files.h"
#include "rasprint/report.h"

namespace rasprint {

class Platform {
 public:
  // The most bytes the run queues between two calls of end_row, and after
  // the last one: a start sequence, a row sequence and a row, or an end
  // sequence.
  static constexpr std::size_t kMaxQueuedPerRow = 512;
  static constexpr std::uint64_t kRowsUnknown = rasprint::kRowsUnknown;

  // Reads rasprint.cfg beside the program, as read_profile does (see
  // program_files.h).
  virtual Step read_profile(Profile& profile) = 0;

  // The page, read as Page reads it (see page.h), a key or a stop signal
  // ending a wait for a stream's bytes: open_page gives the row count, or
  // kRowsUnknown for a stream; read_page the bytes read into |room|, 0 at
  // the end; hold_page the row count once a stream is held whole.
  virtual Step open_page(const char* name) = 0;
  virtual Step read_page(std::span<std::uint8_t> room) = 0;
  virtual Step hold_page() = 0;
  virtual void close_page() = 0;

  // Opens the printer for the page |document| (its file name as given) of
  // |rows| rows, or kRowsUnknown for a page still arriving. A key or a stop
  // signal that ends a wait for the printer is a stop. A printer that needs
  // the row count before the first row (see needs_row_count) is not opened
  // for kRowsUnknown.
  virtual Step open_printer(const char* document, std::uint64_t rows) = 0;
  // After a successful open_printer for kRowsUnknown: true when nothing
  // was opened, since the printer needs the row count first; the run then
  // learns it and opens the printer again with it.
  virtual bool needs_row_count() = 0;
  // Room for the next |bytes| bytes of the printer stream, which the caller
  // fills; valid until the next call.
  virtual std::span<std::uint8_t> queue(std::size_t bytes) = 0;
  // Called after the bytes of each row have been queued, the row's own
  // bytes last, before the keyboard is polled: the layer may hand them to
  // the printer now or gather more.
  virtual Step end_row() = 0;
  // Hands every queued byte to the printer and ends the page; called once,
  // at the end.
  virtual Step finish_printer() = 0;
  // After a successful finish_printer: why the page, handed over whole,
  // will not print yet, or nullptr.
  virtual const char* printer_note() = 0;

  // True when a keystroke is waiting; the keystroke stays queued. The
  // platform may look at the keyboard only after a write to the printer
  // (see end_row) and answer false until then: a key stops the print
  // before the next write all the same.
  virtual bool key_waiting() = 0;
  // Removes the waiting keystroke.
  virtual void read_key() = 0;
  // The number of a termination signal (interrupt, hang-up, terminate)
  // received since the start, or 0. The print stops on it as on a key.
  virtual int stop_signal() = 0;

 protected:
  // Never destroyed through this interface, so that the program needs no
  // deleting destructor (and no operator delete).
  ~Platform() = default;
};

}  // namespace rasprint

#endif  // RASPRINT_PLATFORM_H_
