// A printer behind CUPS: the page goes to a destination as one raw job,
// its rows handed over as they come. libcups is loaded when the first job
// is opened, so that printing to a device needs nothing but the C library.
#ifndef RASPRINT_CUPS_PRINTER_H_
#define RASPRINT_CUPS_PRINTER_H_

#include <array>
#include <string_view>

#include "rasprint/printer.h"

struct _http_s;  // libcups's connection to a server, http_t

namespace rasprint {

struct CupsLibrary;

class CupsPrinter final : public Printer {
 public:
  CupsPrinter() = default;
  // Cancels a job that was opened and not finished.
  ~CupsPrinter();
  CupsPrinter(const CupsPrinter&) = delete;
  CupsPrinter& operator=(const CupsPrinter&) = delete;

  // Queues a job titled |title| on |destination| (NAME or NAME/INSTANCE;
  // empty for the default destination) and starts its one raw document.
  // On failure nothing stays queued; returns false and sets |reason|.
  bool open(std::string_view destination, const char* title,
            const char*& reason);

  bool takes_each_row() const override { return true; }
  bool write(std::span<const std::uint8_t> bytes, const char*& reason) override;
  bool finish(const char*& reason) override;

 private:
  bool load(const char*& reason);
  void cancel();
  void disconnect();
  const char* cups_reason(const char* fallback);

  const CupsLibrary* cups_ = nullptr;
  _http_s* server_ = nullptr;     // the connection the job goes through
  std::array<char, 256> name_{};  // the destination's own name
  int job_ = 0;                   // the job opened and not yet finished
  std::array<char, 512> reason_{};
};

}  // namespace rasprint

#endif  // RASPRINT_CUPS_PRINTER_H_
