// make_test_page writes the sample fax page: a test chart of 640 x 400 pixels
// as a headerless 1-bit raster, 80 bytes per row, top row first, bit 7 of a
// byte the leftmost pixel, a set bit a black dot.
//
// The chart is drawn rather than shipped so that every pixel of it can be
// read here: text in a 5 x 7 font, lines of known widths, bar patterns, and
// grey steps made by ordered dither. Its text reads backwards when the page
// is mirrored, and the page turns black when it is inverted.

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

constexpr int kWidth = 640;
constexpr int kRows = 400;
constexpr int kRowBytes = kWidth / 8;

struct Glyph {
  char letter;
  std::array<std::string_view, 7> rows;  // '#' is a black dot
};

// clang-format off
constexpr Glyph kFont[] = {
  {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
  {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
  {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
  {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
  {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
  {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
  {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
  {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
  {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
  {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
  {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
  {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
  {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
  {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
  {'N', {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
  {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
  {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
  {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
  {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
  {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
  {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
  {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
  {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
  {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
  {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
  {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
  {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
  {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
  {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
  {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
  {'3', {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."}},
  {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
  {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
  {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
  {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
  {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
  {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
  {'-', {".....", ".....", ".....", "#####", ".....", ".....", "....."}},
  {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
  {',', {".....", ".....", ".....", ".....", ".##..", "..#..", ".#..."}},
  {':', {".....", ".##..", ".##..", ".....", ".##..", ".##..", "....."}},
  {'/', {".....", "....#", "...#.", "..#..", ".#...", "#....", "....."}},
  {'%', {"##...", "##..#", "...#.", "..#..", ".#...", "#..##", "...##"}},
  {'(', {"...#.", "..#..", ".#...", ".#...", ".#...", "..#..", "...#."}},
  {')', {".#...", "..#..", "...#.", "...#.", "...#.", "..#..", ".#..."}},
  {'>', {".#...", "..#..", "...#.", "....#", "...#.", "..#..", ".#..."}},
  {'<', {"...#.", "..#..", ".#...", "#....", ".#...", "..#..", "...#."}},
};
// clang-format on

const Glyph* find_glyph(char letter) {
  for (const Glyph& glyph : kFont)
    if (glyph.letter == letter) return &glyph;
  return nullptr;
}

// Threshold of the 8 x 8 ordered-dither (Bayer) matrix, 0 to 63: the low
// bits of the position become the high bits of the threshold, so that every
// grey level spreads its dots evenly.
int bayer_threshold(int x, int y) {
  int threshold = 0;
  for (int bit = 0; bit < 3; ++bit) {
    int x_bit = (x >> bit) & 1;
    int y_bit = (y >> bit) & 1;
    threshold = (threshold << 2) | ((x_bit ^ y_bit) << 1) | y_bit;
  }
  return threshold;
}

class Page {
 public:
  void set(int x, int y) {
    if (x < 0 || x >= kWidth || y < 0 || y >= kRows) return;
    bits_[static_cast<std::size_t>(y * kRowBytes + x / 8)] |=
        static_cast<unsigned char>(0x80 >> (x % 8));
  }

  void fill(int x0, int y0, int width, int height) {
    for (int y = y0; y < y0 + height; ++y)
      for (int x = x0; x < x0 + width; ++x) set(x, y);
  }

  // Grey of `level` 64ths: 0 white, 64 black.
  void dither(int x0, int y0, int width, int height, int level) {
    for (int y = y0; y < y0 + height; ++y)
      for (int x = x0; x < x0 + width; ++x)
        if (bayer_threshold(x, y) < level) set(x, y);
  }

  void line(int x0, int y0, int x1, int y1) {
    int dx = x1 > x0 ? x1 - x0 : x0 - x1;
    int dy = y1 > y0 ? y0 - y1 : y1 - y0;
    int step_x = x0 < x1 ? 1 : -1;
    int step_y = y0 < y1 ? 1 : -1;
    int error = dx + dy;
    for (;;) {
      set(x0, y0);
      if (x0 == x1 && y0 == y1) return;
      int doubled = 2 * error;
      if (doubled >= dy) {
        error += dy;
        x0 += step_x;
      }
      if (doubled <= dx) {
        error += dx;
        y0 += step_y;
      }
    }
  }

  void circle(int cx, int cy, int radius) {
    int x = radius, y = 0, error = 1 - radius;
    while (x >= y) {
      for (auto [px, py] : {std::array{x, y},
                            {y, x},
                            {-y, x},
                            {-x, y},
                            {-x, -y},
                            {-y, -x},
                            {y, -x},
                            {x, -y}})
        set(cx + px, cy + py);
      ++y;
      if (error < 0) {
        error += 2 * y + 1;
      } else {
        --x;
        error += 2 * (y - x) + 1;
      }
    }
  }

  // Each character cell is 6 x 8 dots before scaling.
  void text(int x, int y, int scale, std::string_view words) {
    for (char letter : words) {
      if (const Glyph* glyph = find_glyph(letter)) {
        for (int row = 0; row < 7; ++row)
          for (int column = 0; column < 5; ++column)
            if (glyph->rows[static_cast<std::size_t>(row)]
                           [static_cast<std::size_t>(column)] == '#')
              fill(x + column * scale, y + row * scale, scale, scale);
      }
      x += 6 * scale;
    }
  }

  void centred_text(int y, int scale, std::string_view words) {
    int width = static_cast<int>(words.size()) * 6 * scale - scale;
    text((kWidth - width) / 2, y, scale, words);
  }

  const std::vector<unsigned char>& bytes() const { return bits_; }

 private:
  std::vector<unsigned char> bits_ =
      std::vector<unsigned char>(kRows * kRowBytes);
};

void draw_chart(Page& page) {
  // Frame, and a ruler down the left edge: a tick every 10 rows, a long one
  // every 50.
  page.fill(0, 0, kWidth, 2);
  page.fill(0, kRows - 2, kWidth, 2);
  page.fill(0, 0, 2, kRows);
  page.fill(kWidth - 2, 0, 2, kRows);
  for (int y = 10; y < kRows; y += 10) page.fill(2, y, y % 50 == 0 ? 12 : 6, 1);

  page.centred_text(12, 3, "RASPRINT TEST PAGE");
  page.centred_text(42, 2, "640 X 400 PIXELS");
  page.centred_text(64, 1,
                    "80 BYTES PER ROW, BIT 7 OF BYTE 0 IS THE LEFTMOST PIXEL");

  // Grey steps from white to black, then a continuous ramp.
  page.text(32, 82, 1, "GREY SCALE, ORDERED DITHER 8 X 8");
  constexpr std::array<std::string_view, 8> kStepLabels = {
      "0%", "14%", "29%", "43%", "57%", "71%", "86%", "100%"};
  for (int step = 0; step < 8; ++step) {
    int x = 32 + step * 72;
    page.dither(x, 94, 72, 44, (step * 64 + 3) / 7);
    page.fill(x, 94, 1, 44);
    page.text(x + 4, 142, 1, kStepLabels[static_cast<std::size_t>(step)]);
  }
  page.fill(32 + 8 * 72, 94, 1, 44);
  page.fill(32, 94, 8 * 72, 1);
  page.fill(32, 137, 8 * 72, 1);
  for (int x = 0; x < 576; ++x) page.dither(32 + x, 156, 1, 20, x * 65 / 576);

  // Horizontal lines 1 to 4 dots thick, and bars of 1 to 4 dots.
  page.text(32, 190, 1, "LINES 1, 2, 3, 4 DOTS");
  for (int thickness = 1; thickness <= 4; ++thickness)
    page.fill(32, 196 + thickness * 10, 250, thickness);
  page.text(330, 190, 1, "BARS 1, 2, 3, 4 DOTS");
  for (int bar = 1; bar <= 4; ++bar) {
    int x0 = 330 + (bar - 1) * 70;
    for (int x = x0; x < x0 + 60; x += 2 * bar) page.fill(x, 204, bar, 40);
  }

  // Circle, a fan of lines, a checkerboard: curves, slopes and corners.
  page.circle(100, 310, 55);
  page.circle(100, 310, 54);
  page.fill(45, 310, 111, 1);
  page.fill(100, 255, 1, 111);
  for (int i = 0; i <= 12; ++i) page.line(190, 365, 190 + i * 20, 260);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      if ((x + y) % 2 == 0) page.fill(470 + x * 16, 245 + y * 16, 16, 16);

  page.text(20, 378, 1, "< LEFT EDGE");
  page.text(kWidth - 20 - 12 * 6, 378, 1, "RIGHT EDGE >");
  page.centred_text(378, 1, "MIRRORED TEXT: -R. WHITE ON BLACK: -I.");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_test_page PAGE_FILE\n");
    return 1;
  }
  Page page;
  draw_chart(page);
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "error : cannot open '%s': %s\n", argv[1],
                 std::strerror(errno));
    return 1;
  }
  const std::vector<unsigned char>& bytes = page.bytes();
  bool written =
      std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (std::fclose(out) != 0) written = false;
  if (!written) {
    std::fprintf(stderr, "error : cannot write '%s'\n", argv[1]);
    return 1;
  }
  return 0;
}
