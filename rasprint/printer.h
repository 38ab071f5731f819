// Where the host platform sends the page: a device file or a CUPS job.
// The platform gathers the stream and hands it over in order. Every kind
// of printer overrides every function; the bodies here only stop the
// program, in place of pure virtual functions (see platform.h).
#ifndef RASPRINT_PRINTER_H_
#define RASPRINT_PRINTER_H_

#include <cstdint>
#include <cstdlib>
#include <span>

namespace rasprint {

class Printer {
 public:
  // True when each row is to be handed over as soon as it is complete, so
  // that a key stops the paper soon; otherwise large pieces are better.
  virtual bool takes_each_row() const { std::abort(); }
  // True when the printer takes the page's rows alone, without the
  // profile's sequences: a CUPS queue with a driver, which speaks the
  // printer's language itself.
  virtual bool takes_rows_only() const { std::abort(); }
  // Hands |bytes| over. On failure returns false and sets |reason|; the
  // printer then takes nothing more.
  virtual bool write(std::span<const std::uint8_t> /*bytes*/,
                     const char*& /*reason*/) {
    std::abort();
  }
  // Ends the page after its last bytes. On failure returns false and sets
  // |reason|.
  virtual bool finish(const char*& /*reason*/) { std::abort(); }
  // After a successful finish: why the page, handed over whole, will not
  // print yet (a CUPS queue that is stopped, say), or nullptr.
  virtual const char* note() const { std::abort(); }

 protected:
  ~Printer() = default;
};

}  // namespace rasprint

#endif  // RASPRINT_PRINTER_H_
