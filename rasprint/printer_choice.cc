#include "rasprint/printer_choice.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/dos_line_reader.h"
#include "rasprint/program_files.h"

namespace rasprint {

PrinterChoice choose_printer(const char* program, const char* default_device,
                             PrinterFileBuffers& buffers) {
  PrinterChoice choice;
  // Messages name the file itself when it names no printer.
  choice.name = buffers.path.data();
  if (!path_beside_program(program, kPrinterFileName, buffers.path)) {
    choice.reason = Reason::of_errno(ENAMETOOLONG);
    return choice;
  }
  int fd = open(buffers.path.data(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    // Without the file, the build's own printer; a test build's is a
    // regular file.
    choice.name = default_device;
    choice.regular_file_allowed = true;
    return choice;
  }
  if (fd < 0) {
    choice.reason = Reason::of_errno(errno);
    return choice;
  }
  dos::LineReader reader(fd);
  PrinterLine line = read_printer_line(reader, buffers.line);
  close(fd);
  switch (line.kind) {
    case PrinterLine::Kind::kUnreadable:
      choice.reason = Reason::of_errno(reader.error());
      return choice;
    case PrinterLine::Kind::kNone:
      choice.reason = Reason("names no printer");
      return choice;
    case PrinterLine::Kind::kTooLong:
      choice.reason = Reason("its printer line is too long");
      return choice;
    case PrinterLine::Kind::kNotAPrinter:
      choice.reason = Reason::format(
          "'%s' is neither the absolute path of a device nor cups:QUEUE",
          line.text.data());
      return choice;
    case PrinterLine::Kind::kDevice:
      choice.name = line.text.data();
      choice.regular_file_allowed =
          std::strcmp(choice.name, default_device) == 0;
      return choice;
    case PrinterLine::Kind::kCups:
      break;
  }
  choice.name = line.text.data();
  choice.cups = true;
  choice.cups_line = split_cups_line(line.text);
  if (!choice.cups_line.options.empty()) {
    // Messages name the queue without its options. The blank after the
    // destination ends it; the options stay a C string after it.
    buffers.line[static_cast<std::size_t>(choice.cups_line.destination.data() -
                                          buffers.line.data()) +
                 choice.cups_line.destination.size()] = '\0';
  }
  return choice;
}

}  // namespace rasprint
