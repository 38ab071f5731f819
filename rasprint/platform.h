// What rasprint needs from the machine it runs on: the printer, the console
// keyboard and its own path. The real implementation is HostPlatform; tests
// use a fake. Texts handed out stay valid until the next call.
//
// Every implementation overrides every function. The bodies here only stop
// the program, in place of pure virtual functions, whose handler lives in
// the C++ runtime that rasprint does without.
#ifndef RASPRINT_PLATFORM_H_
#define RASPRINT_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace rasprint {

class Platform {
 public:
  // The most bytes the run queues between two calls of end_row, and after
  // the last one: a start sequence, a row sequence and a row, or an end
  // sequence.
  static constexpr std::size_t kMaxQueuedPerRow = 512;

  // The row count of a page read as a stream, before its end is seen.
  static constexpr std::uint64_t kRowsUnknown = UINT64_MAX;

  // What a wait for the page ends with.
  enum class PageWait {
    kReady,    // there are bytes, or the end, or an error to read
    kStopped,  // a key is waiting (it stays queued) or a stop signal came
  };

  // The path of the running program, from which rasprint.cfg is found.
  virtual const char* program_path() { std::abort(); }

  // Waits until the page |fd| (a pipe, FIFO or terminal) has something to
  // read, or until a key or a stop signal stops the print first.
  virtual PageWait wait_for_page(int /*fd*/) { std::abort(); }

  // The printer, as messages name it.
  virtual const char* printer_name() { std::abort(); }
  // Opens the printer for the page |document| (its file name as given) of
  // |rows| rows, or kRowsUnknown for a page still arriving. On failure
  // returns false and sets |reason| to the explanation; a key or a stop
  // signal that ends a wait for the printer sets it to nullptr instead, the
  // key still queued. A printer that needs the row count before the first
  // row (see needs_row_count) is not opened for kRowsUnknown.
  virtual bool open_printer(const char* /*document*/, std::uint64_t /*rows*/,
                            const char*& /*reason*/) {
    std::abort();
  }
  // After a successful open_printer for kRowsUnknown: true when nothing
  // was opened, since the printer needs the row count first; the run then
  // learns it and opens the printer again with it.
  virtual bool needs_row_count() { std::abort(); }
  // Room for the next |bytes| bytes of the printer stream, which the caller
  // fills; valid until the next call.
  virtual std::span<std::uint8_t> queue(std::size_t /*bytes*/) { std::abort(); }
  // Called after the bytes of each row have been queued, the row's own
  // bytes last, before the keyboard is polled: the layer may hand them to
  // the printer now or gather more. On failure returns false and sets
  // |reason|.
  virtual bool end_row(const char*& /*reason*/) { std::abort(); }
  // Hands every queued byte to the printer and ends the page; called once,
  // at the end. On failure returns false and sets |reason|.
  virtual bool finish_printer(const char*& /*reason*/) { std::abort(); }
  // After a successful finish_printer: why the page, handed over whole,
  // will not print yet, or nullptr.
  virtual const char* printer_note() { std::abort(); }

  // True when a keystroke is waiting; the keystroke stays queued. The
  // platform may look at the keyboard only after a write to the printer
  // (see end_row) and answer false until then: a key stops the print
  // before the next write all the same.
  virtual bool key_waiting() { std::abort(); }
  // Removes the waiting keystroke.
  virtual void read_key() { std::abort(); }

  // The number of a termination signal (interrupt, hang-up, terminate)
  // received since the start, or 0. The print stops on it as on a key.
  virtual int stop_signal() { std::abort(); }

 protected:
  // Never destroyed through this interface, so that the program needs no
  // deleting destructor (and no operator delete).
  ~Platform() = default;
};

}  // namespace rasprint

#endif  // RASPRINT_PLATFORM_H_
