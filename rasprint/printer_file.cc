#include "rasprint/printer_file.h"

#include <algorithm>

namespace rasprint {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// As string_view::starts_with, without its call of substr, which refers to
// the C++ runtime for the out_of_range it may throw.
bool begins_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin());
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

CupsLine split_cups_line(std::string_view line) {
  std::string_view rest = line;
  if (begins_with(rest, kCupsPrefix)) rest.remove_prefix(kCupsPrefix.size());
  rest = trim(rest);
  std::size_t end = 0;
  while (end < rest.size() && !is_blank(rest[end])) ++end;
  std::string_view destination(rest.data(), end);
  rest.remove_prefix(end);
  return {destination, trim(rest)};
}

PrinterLine read_printer_line(dos::LineReader& reader, std::span<char> buffer) {
  using Kind = PrinterLine::Kind;
  // A line longer than the buffer arrives in pieces: the rest of a long
  // comment is skipped with it.
  bool in_comment = false;
  for (std::string_view piece; !(piece = reader.read_line(buffer)).empty();) {
    const bool whole = piece.back() == '\n';
    if (whole) piece.remove_suffix(1);
    if (in_comment) {
      in_comment = !whole;
      continue;
    }
    std::string_view line = trim(piece);
    if (line.empty() && whole) continue;
    if (!line.empty() && line.front() == '#') {
      in_comment = !whole;
      continue;
    }
    if (!whole && piece.size() + 1 == buffer.size()) {
      // The line fills the buffer: it fits only if its line break (or the
      // end of the file) comes next.
      char rest[2];
      std::string_view next = reader.read_line(rest);
      if (!next.empty() && next != "\n") return {Kind::kTooLong, {}};
    }
    if (line.empty()) continue;  // blanks at the very end of the file
    // A piece leaves room for one more character in the buffer.
    buffer[static_cast<std::size_t>(line.data() - buffer.data()) +
           line.size()] = '\0';
    if (begins_with(line, kCupsPrefix)) return {Kind::kCups, line};
    if (line.front() == '/') return {Kind::kDevice, line};
    return {Kind::kNotAPrinter, line};
  }
  return {reader.failed() ? Kind::kUnreadable : Kind::kNone, {}};
}

}  // namespace rasprint
