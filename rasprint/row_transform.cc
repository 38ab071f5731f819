#include "rasprint/row_transform.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define RASPRINT_X86 1
#endif

namespace rasprint {

namespace {

static_assert(kRowBytes % 16 == 0);

// The eight bytes of |word|, each with its bit order reversed.
std::uint64_t reverse_bits_of_bytes(std::uint64_t word) {
  word = (word >> 1 & 0x5555555555555555u) | (word & 0x5555555555555555u) << 1;
  word = (word >> 2 & 0x3333333333333333u) | (word & 0x3333333333333333u) << 2;
  word = (word >> 4 & 0x0F0F0F0F0F0F0F0Fu) | (word & 0x0F0F0F0F0F0F0F0Fu) << 4;
  return word;
}

// Eight bytes at a time. Mirrored, a word goes to the opposite place with
// its bytes in reverse order and the bits of each byte reversed.
template <bool kMirror>
void transform_words(const std::uint8_t* row, std::uint8_t* out,
                     std::uint8_t invert_mask) {
  const std::uint64_t mask = 0x0101010101010101u * invert_mask;
  for (std::size_t i = 0; i < kRowBytes; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, row + i, 8);
    if constexpr (kMirror)
      word = __builtin_bswap64(reverse_bits_of_bytes(word));
    word ^= mask;
    std::memcpy(out + (kMirror ? kRowBytes - 8 - i : i), &word, 8);
  }
}

#ifdef RASPRINT_X86

// Each 16-byte vector of the row goes to the opposite place with its bytes
// in reverse order and the bits of each byte reversed.
constexpr int kVectors = kRowBytes / 16;

__attribute__((target("sse2"))) __m128i load(const std::uint8_t* p,
                                             int vector) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p) + vector);
}
__attribute__((target("sse2"))) void store(std::uint8_t* p, int vector,
                                           __m128i value) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p) + vector, value);
}

__attribute__((target("sse2"))) __m128i swap_bit_groups(__m128i x, int shift,
                                                        char mask) {
  // Shifts of 16-bit lanes carry bits across bytes; the mask drops them.
  const __m128i m = _mm_set1_epi8(mask);
  return _mm_or_si128(_mm_and_si128(_mm_srli_epi16(x, shift), m),
                      _mm_slli_epi16(_mm_and_si128(x, m), shift));
}

__attribute__((target("sse2"))) void mirror_row_sse2(const std::uint8_t* row,
                                                     std::uint8_t* out,
                                                     std::uint8_t invert_mask) {
  const __m128i mask = _mm_set1_epi8(static_cast<char>(invert_mask));
  for (int v = 0; v < kVectors; ++v) {
    __m128i x = load(row, v);
    x = swap_bit_groups(x, 1, 0x55);
    x = swap_bit_groups(x, 2, 0x33);
    x = swap_bit_groups(x, 4, 0x0F);
    // Bytes reversed: 32-bit lanes, then 16-bit halves, then bytes.
    x = _mm_shuffle_epi32(x, _MM_SHUFFLE(0, 1, 2, 3));
    x = _mm_shufflelo_epi16(x, _MM_SHUFFLE(2, 3, 0, 1));
    x = _mm_shufflehi_epi16(x, _MM_SHUFFLE(2, 3, 0, 1));
    x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
    store(out, kVectors - 1 - v, _mm_xor_si128(x, mask));
  }
}

__attribute__((target("ssse3"))) void mirror_row_ssse3(
    const std::uint8_t* row, std::uint8_t* out, std::uint8_t invert_mask) {
  // A byte reversed is its low nibble reversed, moved up, joined with its
  // high nibble reversed: two table look-ups of 16 entries each.
  const __m128i low_reversed = _mm_setr_epi8(
      0x00, static_cast<char>(0x80), 0x40, static_cast<char>(0xC0), 0x20,
      static_cast<char>(0xA0), 0x60, static_cast<char>(0xE0), 0x10,
      static_cast<char>(0x90), 0x50, static_cast<char>(0xD0), 0x30,
      static_cast<char>(0xB0), 0x70, static_cast<char>(0xF0));
  const __m128i high_reversed =
      _mm_setr_epi8(0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD,
                    0x3, 0xB, 0x7, 0xF);
  const __m128i reverse_bytes =
      _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i mask = _mm_set1_epi8(static_cast<char>(invert_mask));
  for (int v = 0; v < kVectors; ++v) {
    __m128i x = load(row, v);
    __m128i low = _mm_and_si128(x, nibble);
    __m128i high = _mm_and_si128(_mm_srli_epi16(x, 4), nibble);
    x = _mm_or_si128(_mm_shuffle_epi8(low_reversed, low),
                     _mm_shuffle_epi8(high_reversed, high));
    x = _mm_shuffle_epi8(x, reverse_bytes);
    store(out, kVectors - 1 - v, _mm_xor_si128(x, mask));
  }
}

constexpr Mirror kMirrors[] = {
    {"ssse3", mirror_row_ssse3},
    {"sse2", mirror_row_sse2},
    {"portable", mirror_row_portable},
};

// How many of kMirrors, from the fastest, this processor cannot run.
std::size_t unrunnable_mirrors() {
  unsigned eax, ebx, ecx, edx;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return 2;
  if ((ecx & bit_SSSE3) != 0) return 0;
  if ((edx & bit_SSE2) != 0) return 1;
  return 2;
}

#else

constexpr Mirror kMirrors[] = {{"portable", mirror_row_portable}};
std::size_t unrunnable_mirrors() { return 0; }

#endif

}  // namespace

void copy_row(const std::uint8_t* row, std::uint8_t* out,
              std::uint8_t invert_mask) {
  transform_words<false>(row, out, invert_mask);
}

void mirror_row_portable(const std::uint8_t* row, std::uint8_t* out,
                         std::uint8_t invert_mask) {
  transform_words<true>(row, out, invert_mask);
}

std::span<const Mirror> runnable_mirrors() {
  return std::span<const Mirror>(kMirrors).subspan(unrunnable_mirrors());
}

RowTransform fastest_mirror() { return runnable_mirrors().front().transform; }

}  // namespace rasprint
