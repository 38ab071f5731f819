#include "rasprint/control_sequence.h"

#include <string_view>

namespace rasprint {

namespace {

// Each read takes at most 80 characters, so a longer line arrives in pieces
// and each piece is an item line of its own.
constexpr std::size_t kLineCapacity = 81;

class SequenceBuilder {
 public:
  explicit SequenceBuilder(ControlSequence& sequence) : sequence_(sequence) {}

  void append(std::uint8_t byte) {
    if (length_ < ControlSequence::kCapacity) sequence_.bytes[length_++] = byte;
  }
  void finish() { sequence_.count = static_cast<std::uint8_t>(length_); }

 private:
  ControlSequence& sequence_;
  std::size_t length_ = 0;
};

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// The text at the start of |text| read as a signed decimal number, modulo
// 256. Reading stops at the first non-digit; no digits at all give 0.
std::uint8_t decimal_byte(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Unsigned arithmetic wraps modulo 2^32, a multiple of 256, so the low
  // byte stays right however long the number is.
  std::uint32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
  }
  if (negative) value = 0u - value;
  return static_cast<std::uint8_t>(value & 0xFF);
}

void add_items(std::string_view line, SequenceBuilder& builder) {
  std::size_t p = 0;
  for (;;) {
    // The separator is found in the raw text first: a comma inside quotes
    // separates too, and the text after it is read again as the next item.
    std::size_t separator = line.find(',', p);
    if (p < line.size() && line[p] == '\'') {
      std::size_t close = line.find('\'', p + 1);
      if (close == std::string_view::npos) close = line.size();
      for (std::size_t i = p + 1; i < close; ++i) {
        builder.append(static_cast<std::uint8_t>(line[i]));
      }
    } else {
      builder.append(decimal_byte({line.data() + p, line.size() - p}));
    }
    if (separator == std::string_view::npos) return;
    p = separator + 1;
  }
}

}  // namespace

void read_sequence(ControlSequence& sequence, dos::LineReader& reader) {
  SequenceBuilder builder(sequence);
  char buffer[kLineCapacity];
  for (std::string_view line; !(line = reader.read_line(buffer)).empty();) {
    if (line.back() == '\n') line.remove_suffix(1);
    if (line == "***") break;
    add_items(line, builder);
  }
  builder.finish();
}

}  // namespace rasprint
