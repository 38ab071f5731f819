// Fuzzes the reader of rasprint.printer over arbitrary files, through a
// small buffer so that lines arrive in pieces: the printer it names lies in
// the buffer, trimmed, and is a device path or cups:QUEUE as its kind says;
// nothing is read or written outside a buffer (the sanitizers watch that).
#include <cstdint>
#include <string_view>

#include "common/dos_line_reader.h"
#include "fuzz/fuzz_input.h"
#include "rasprint/printer_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using Kind = rasprint::PrinterLine::Kind;
  dos::LineReader reader(
      std::string_view(reinterpret_cast<const char*>(data), size));
  char buffer[24];
  rasprint::PrinterLine line = rasprint::read_printer_line(reader, buffer);
  std::string_view text = line.text;
  const bool names_something = line.kind == Kind::kDevice ||
                               line.kind == Kind::kCups ||
                               line.kind == Kind::kNotAPrinter;
  fuzz::check(names_something == !text.empty(),
              "a printer is named exactly when the kind says so");
  if (text.empty()) return 0;
  fuzz::check(text.data() >= buffer && text.data() + text.size() < buffer + 24,
              "the printer lies in the buffer");
  fuzz::check(text.data()[text.size()] == '\0', "the printer is a C string");
  fuzz::check(text.front() != ' ' && text.front() != '\t' &&
                  text.back() != ' ' && text.back() != '\t' &&
                  text.front() != '#',
              "the printer is trimmed and no comment");
  fuzz::check((line.kind == Kind::kDevice) == (text.front() == '/'),
              "a device is an absolute path");
  fuzz::check((line.kind == Kind::kCups) == text.starts_with("cups:"),
              "a CUPS queue begins with cups:");
  return 0;
}
