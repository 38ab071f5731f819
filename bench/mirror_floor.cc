// The least a program must do to send a page the way rasprint -I -R does:
// read the page in large blocks, put a 6-byte row announcement before each
// row, mirror and invert the 80 bytes, and write the blocks to the sink.
// No configuration file, no keyboard, no C++ runtime: what is left is the
// cost of touching every byte in user space.
// Usage: mirror_floor PAGE SINK
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

static std::uint8_t in[3276 * 80];
static std::uint8_t out[3276 * 86];

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mirror_floor PAGE SINK\n");
    return 2;
  }
  int page = open(argv[1], O_RDONLY);
  int sink = open(argv[2], O_WRONLY | O_TRUNC);
  if (page < 0 || sink < 0) return 1;
  ssize_t n;
  while ((n = read(page, in, sizeof in)) > 0) {
    std::size_t k = 0;
    for (ssize_t row = 0; row < n; row += 80) {
      std::memcpy(out + k, "\x1b*b80W", 6);
      k += 6;
      for (int w = 0; w < 10; ++w) {
        std::uint64_t x;
        std::memcpy(&x, in + row + 8 * w, 8);
        x = (x >> 1 & 0x5555555555555555u) | (x & 0x5555555555555555u) << 1;
        x = (x >> 2 & 0x3333333333333333u) | (x & 0x3333333333333333u) << 2;
        x = (x >> 4 & 0x0F0F0F0F0F0F0F0Fu) | (x & 0x0F0F0F0F0F0F0F0Fu) << 4;
        x = ~__builtin_bswap64(x);
        std::memcpy(out + k + 8 * (9 - w), &x, 8);
      }
      k += 80;
    }
    if (write(sink, out, k) != static_cast<ssize_t>(k)) return 1;
  }
  return n < 0 ? 1 : 0;
}
