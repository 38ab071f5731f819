// The 80 bytes a raster row is sent as: mirrored or not, then combined with
// the invert mask by exclusive or. Mirrored, output byte k is input byte
// 79 - k with its bit order reversed, which mirrors the 640 pixels.
#ifndef RASPRINT_ROW_TRANSFORM_H_
#define RASPRINT_ROW_TRANSFORM_H_

#include <cstddef>
#include <cstdint>
#include <span>

namespace rasprint {

constexpr std::size_t kRowBytes = 80;  // bit 7 of the first the leftmost
constexpr std::size_t kRowPixels = kRowBytes * 8;

// Writes the transformed |row| to |out|; the two must not overlap.
using RowTransform = void (*)(const std::uint8_t* row, std::uint8_t* out,
                              std::uint8_t invert_mask);

void copy_row(const std::uint8_t* row, std::uint8_t* out,
              std::uint8_t invert_mask);

// The mirror in plain C++, for any machine.
void mirror_row_portable(const std::uint8_t* row, std::uint8_t* out,
                         std::uint8_t invert_mask);

// A mirror and the name it is known by, for tests and benchmarks.
struct Mirror {
  const char* name;
  RowTransform transform;
};

// Every mirror this processor can run, the fastest first; the portable one
// is always among them.
std::span<const Mirror> runnable_mirrors();

// The fastest mirror this processor runs.
RowTransform fastest_mirror();

}  // namespace rasprint

#endif  // RASPRINT_ROW_TRANSFORM_H_
