/*
 * Hand-worked bytes and a pixel-by-pixel rule first pin down what mirroring means for each
 * runnable mirror; then every mirror is compared with the portable one over one shared set of
 * rows. Copying is checked separately, plain and inverted. Each transform runs through a helper
 * that supplies a separate output row, so input and output never overlap.
 */
#include "rasprint/row_transform.h"

#include <gtest/gtest.h>

#include <array>
#include <iostream>
#include <random>
#include <vector>

namespace {

using Row = std::array<std::uint8_t, rasprint::kRowBytes>;

Row apply(rasprint::RowTransform transform, const Row& in,
          std::uint8_t invert_mask) {
  Row out;
  transform(in.data(), out.data(), invert_mask);
  return out;
}

// Pixel 10, for example, is bit 5 of byte 1.
int pixel(const Row& row, std::size_t p) {
  return (row[p / 8] >> (7 - p % 8)) & 1;
}

TEST(RowTransform, EveryMirrorReversesColumnsAndBits) {
  for (const rasprint::Mirror& mirror : rasprint::runnable_mirrors()) {
    SCOPED_TRACE(mirror.name);
    Row in;
    for (std::size_t k = 0; k < 80; ++k) in[k] = static_cast<std::uint8_t>(k);
    Row out = apply(mirror.transform, in, 0x00);
    EXPECT_EQ(out[0], 0xF2);   // 79 = 0b01001111 reversed
    EXPECT_EQ(out[78], 0x80);  // 1 reversed
    EXPECT_EQ(out[79], 0x00);
    // Mirroring twice with no inversion must restore the input.
    EXPECT_EQ(apply(mirror.transform, out, 0x00), in);

    // Pixel by pixel: pixel p of the output is pixel 639 - p of the input.
    for (std::size_t k = 0; k < 80; ++k) {
      // 37 is odd, so the 80 bytes all differ modulo 256 and a misplaced one shows; k = 7 gives
      // 270, stored as 14.
      in[k] = static_cast<std::uint8_t>(k * 37 + 11);
    }
    out = apply(mirror.transform, in, 0xFF);
    for (std::size_t p = 0; p < 640; ++p) {
      ASSERT_EQ(pixel(out, p), 1 - pixel(in, 639 - p)) << "pixel " << p;
    }
  }
}

// The mirrors this processor runs give the portable mirror's bytes for every
// byte value in every column, inverted or not, and for random rows.
TEST(RowTransform, FastMirrorsAgreeWithThePortableOne) {
  std::vector<Row> rows;
  for (unsigned r = 0; r < 256; ++r) {
    Row row;
    for (std::size_t k = 0; k < 80; ++k) {
      // In a fixed column k, the 256 values of r produce every byte value once, wrapping past 255.
      row[k] = static_cast<std::uint8_t>(r + 3 * k);
    }
    rows.push_back(row);
  }
  // The fixed seed yields the same rows each run, so a failure can be repeated.
  std::mt19937 random(42);
  for (int r = 0; r < 1000; ++r) {
    Row row;
    for (std::uint8_t& byte : row) byte = static_cast<std::uint8_t>(random());
    rows.push_back(row);
  }
  for (const rasprint::Mirror& mirror : rasprint::runnable_mirrors()) {
    std::cout << "checking the " << mirror.name << " mirror\n";
    for (std::uint8_t mask : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
      for (const Row& row : rows) {
        ASSERT_EQ(apply(mirror.transform, row, mask),
                  apply(rasprint::mirror_row_portable, row, mask))
            << mirror.name << " mask " << int{mask} << " row "
            << testing::PrintToString(row);
      }
    }
  }
  EXPECT_EQ(rasprint::fastest_mirror(),
            rasprint::runnable_mirrors().front().transform);
}

TEST(RowTransform, CopyInvertsWithTheMask) {
  Row in;
  for (std::size_t k = 0; k < 80; ++k) in[k] = static_cast<std::uint8_t>(k);
  EXPECT_EQ(apply(rasprint::copy_row, in, 0x00), in);
  Row inverted = apply(rasprint::copy_row, in, 0xFF);
  for (std::size_t k = 0; k < 80; ++k) {
    // The cast keeps the low byte of the wide complement: k = 1 gives 0xFE.
    EXPECT_EQ(inverted[k], static_cast<std::uint8_t>(~k)) << "column " << k;
  }
}

}  // namespace
