// The choice of printer: the one rasprint.printer beside the program
// names, or, without that file, the build's own device.
#ifndef RASPRINT_PRINTER_CHOICE_H_
#define RASPRINT_PRINTER_CHOICE_H_

#include <limits.h>

#include <array>

#include "rasprint/printer_file.h"
#include "rasprint/report.h"

namespace rasprint {

struct PrinterChoice {
  // The printer as messages name it: the line of rasprint.printer (a CUPS
  // queue without its options), the file itself when it names none, or
  // the build's device.
  const char* name = "";
  bool cups = false;
  // A device that may be a regular file: only the build's own, where a
  // test build prints into one.
  bool regular_file_allowed = false;
  CupsLine cups_line;  // for a CUPS queue; its options a C string
  Reason reason;       // why no printer was chosen
};

// Buffers that hold the texts of a choice.
struct PrinterFileBuffers {
  std::array<char, PATH_MAX> path{};  // rasprint.printer's path
  std::array<char, PATH_MAX> line{};  // its printer line
};

// Chooses the printer for the program at |program|; |default_device|
// must outlive the choice, as |buffers| must.
PrinterChoice choose_printer(const char* program, const char* default_device,
                             PrinterFileBuffers& buffers);

}  // namespace rasprint

#endif  // RASPRINT_PRINTER_CHOICE_H_
