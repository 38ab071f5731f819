// rasprint.printer, beside the program, names the printer: its first line
// that is neither empty nor a comment (# first), with the blanks around it
// removed, is the absolute path of a device or cups:QUEUE (cups: alone
// for the CUPS default destination), which job options may follow, as lp
// -o takes them: cups:office media=A4 sides=one-sided.
#ifndef RASPRINT_PRINTER_FILE_H_
#define RASPRINT_PRINTER_FILE_H_

#include <span>
#include <string_view>

#include "common/dos_line_reader.h"

namespace rasprint {

constexpr char kPrinterFileName[] = "rasprint.printer";
constexpr std::string_view kCupsPrefix = "cups:";

struct PrinterLine {
  enum class Kind {
    kDevice,       // an absolute path
    kCups,         // cups:QUEUE
    kNone,         // no line names a printer
    kNotAPrinter,  // the line is neither
    kTooLong,      // the line does not fit the buffer
    kUnreadable,   // the file could not be read; the reader has the error
  };
  Kind kind;
  // The printer as the file gives it (kDevice, kCups, kNotAPrinter), in
  // the buffer and followed there by a NUL, so that it is a C string too.
  std::string_view text;
};

// Reads the printer line of |reader| into |buffer|.
PrinterLine read_printer_line(dos::LineReader& reader, std::span<char> buffer);

// A cups: line taken apart: the destination is its first word after the
// prefix, blanks before it skipped (empty for the default destination);
// the options are the rest, blanks around them removed. The options end
// where the line ends, so they are a C string when the line is one.
struct CupsLine {
  std::string_view destination;
  std::string_view options;
};
CupsLine split_cups_line(std::string_view line);

}  // namespace rasprint

#endif  // RASPRINT_PRINTER_FILE_H_
