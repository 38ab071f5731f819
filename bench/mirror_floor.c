/* The least a program must do to send a page the way rasprint -I -R does:
 * read the page in 64 KB blocks of whole rows, put a 6-byte row
 * announcement before each row, mirror and invert its 80 bytes, and write
 * to the sink in 256 KB writes, or each row when asked (as rasprint does
 * for a character device). No configuration file, no keyboard, nothing but the
 * C library: what is left is the cost of touching every byte in user space.
 * Built with SSSE3, the mirror is two table look-ups and a byte shuffle per 16
 * bytes. Usage: mirror_floor PAGE SINK [rows] */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#ifdef __SSSE3__
#include <tmmintrin.h>
#endif

enum { kRows = 819, kRowBytes = 80, kAnnounce = 6 };

static uint8_t in[kRows * kRowBytes];
static uint8_t out[256 * 1024];

static void mirror_invert(const uint8_t* row, uint8_t* to) {
#ifdef __SSSE3__
  const __m128i low =
      _mm_setr_epi8(0x00, -0x80, 0x40, -0x40, 0x20, -0x60, 0x60, -0x20, 0x10,
                    -0x70, 0x50, -0x30, 0x30, -0x50, 0x70, -0x10);
  const __m128i high =
      _mm_setr_epi8(0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15);
  const __m128i reverse =
      _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m128i nibble = _mm_set1_epi8(0x0F);
  for (int v = 0; v < kRowBytes / 16; ++v) {
    __m128i x = _mm_loadu_si128((const __m128i*)row + v);
    x = _mm_or_si128(
        _mm_shuffle_epi8(low, _mm_and_si128(x, nibble)),
        _mm_shuffle_epi8(high, _mm_and_si128(_mm_srli_epi16(x, 4), nibble)));
    x = _mm_xor_si128(_mm_shuffle_epi8(x, reverse), _mm_set1_epi8(-1));
    _mm_storeu_si128((__m128i*)to + kRowBytes / 16 - 1 - v, x);
  }
#else
  for (int w = 0; w < kRowBytes / 8; ++w) {
    uint64_t x;
    memcpy(&x, row + 8 * w, 8);
    x = (x >> 1 & 0x5555555555555555u) | (x & 0x5555555555555555u) << 1;
    x = (x >> 2 & 0x3333333333333333u) | (x & 0x3333333333333333u) << 2;
    x = (x >> 4 & 0x0F0F0F0F0F0F0F0Fu) | (x & 0x0F0F0F0F0F0F0F0Fu) << 4;
    x = ~__builtin_bswap64(x);
    memcpy(to + kRowBytes - 8 - 8 * w, &x, 8);
  }
#endif
}

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && strcmp(argv[3], "rows") == 0)) {
    fprintf(stderr, "usage: mirror_floor PAGE SINK [rows]\n");
    return 2;
  }
  int each_row = argc == 4;
  int page = open(argv[1], O_RDONLY);
  int sink = open(argv[2], O_WRONLY | O_TRUNC);
  if (page < 0 || sink < 0) return 1;
  ssize_t n;
  size_t k = 0;
  while ((n = read(page, in, sizeof in)) > 0) {
    for (ssize_t row = 0; row < n; row += kRowBytes) {
      memcpy(out + k, "\x1b*b80W", kAnnounce);
      mirror_invert(in + row, out + k + kAnnounce);
      k += kAnnounce + kRowBytes;
      if (each_row || k + kAnnounce + kRowBytes > sizeof out) {
        if (write(sink, out, k) != (ssize_t)k) return 1;
        k = 0;
      }
    }
  }
  if (k > 0 && write(sink, out, k) != (ssize_t)k) return 1;
  return n < 0 ? 1 : 0;
}
