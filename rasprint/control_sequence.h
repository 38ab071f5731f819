// The printer control sequences of rasprint.cfg.
//
// The file holds three blocks of item lines, each ended by a line "***":
// the sequence sent before the first row, the one sent before every row and
// the one sent after the last row. An item is either quoted text, added
// byte for byte, or a decimal number, added as one byte modulo 256.
#ifndef RASPRINT_CONTROL_SEQUENCE_H_
#define RASPRINT_CONTROL_SEQUENCE_H_

#include <array>
#include <cstdint>
#include <span>

#include "common/dos_line_reader.h"

namespace rasprint {

// A counted byte string of at most 99 bytes; zero bytes are ordinary bytes.
struct ControlSequence {
  static constexpr std::size_t kCapacity = 99;

  std::uint8_t count = 0;
  std::array<std::uint8_t, kCapacity> bytes{};

  std::span<const std::uint8_t> view() const { return {bytes.data(), count}; }
};

// Builds |sequence| from the lines of |reader| up to and including the next
// terminator line, or to end of file. Bytes beyond the 99th are dropped; the
// block is still read to its terminator so that the next block starts in the
// right place. A quote without a closing quote ends at the end of its line.
void read_sequence(ControlSequence& sequence, dos::LineReader& reader);

}  // namespace rasprint

#endif  // RASPRINT_CONTROL_SEQUENCE_H_
