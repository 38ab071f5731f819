// Fuzzes the reader of rasprint.cfg over arbitrary files: the three
// sequences it delivers stay within 99 bytes, and nothing is read or written
// outside a buffer (the sanitizers watch that).
#include <cstdint>
#include <string_view>

#include "common/dos_line_reader.h"
#include "fuzz/fuzz_input.h"
#include "rasprint/control_sequence.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  dos::LineReader reader(
      std::string_view(reinterpret_cast<const char*>(data), size));
  rasprint::ControlSequence sequences[3];
  for (rasprint::ControlSequence& sequence : sequences) {
    read_sequence(sequence, reader);
    fuzz::check(sequence.count <= rasprint::ControlSequence::kCapacity,
                "a sequence holds at most 99 bytes");
  }
  return 0;
}
