// Where the host platform sends the page: a device file or a CUPS job.
// The platform gathers the stream and hands it over in order. A failure's
// reason is the one of the call that failed.
#ifndef RASPRINT_PRINTER_H_
#define RASPRINT_PRINTER_H_

#include <cstdint>
#include <span>

#include "rasprint/report.h"

namespace rasprint {

class Printer {
 public:
  // True when each row is to be handed over as soon as it is complete, so
  // that a key stops the paper soon; otherwise large pieces are better.
  virtual bool takes_each_row() const = 0;
  // True when the printer takes the page's rows alone, without the
  // profile's sequences: a CUPS queue with a driver, which speaks the
  // printer's language itself.
  virtual bool takes_rows_only() const = 0;
  // Hands |bytes| over. After a failure the printer takes nothing more.
  virtual Reason write(std::span<const std::uint8_t> bytes) = 0;
  // Ends the page after its last bytes.
  virtual Reason finish() = 0;
  // After a successful finish: why the page, handed over whole, will not
  // print yet (a CUPS queue that is stopped, say), or nullptr.
  virtual const char* note() const = 0;

 protected:
  ~Printer() = default;
};

}  // namespace rasprint

#endif  // RASPRINT_PRINTER_H_
