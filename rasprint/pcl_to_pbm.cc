// Reads the PCL raster a CUPS driver sent to the printer and writes each
// page as a PBM image, for the tests of printing through a driver queue.
// It knows what a raster page needs: the resolution (ESC *t#R), the width
// (ESC *r#S), start and end of raster graphics (ESC *r#A, ESC *rB or *rC),
// the compression mode (ESC *b#M: 0 none, 2 run-length, 3 delta row), row
// transfers (ESC *b#W and its bytes), blank rows (ESC *b#Y) and the form
// feed that ends a page. Every other command is passed over.
// Prints "pages N", then "page I RESOLUTION WIDTH HEIGHT" for each page,
// and writes page I to PREFIX-I.pbm.
// Usage: pcl_to_pbm CAPTURE PREFIX
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Page {
  int resolution = 0;
  std::size_t width_bytes = 0;
  std::vector<Bytes> rows;
};

class Reader {
 public:
  explicit Reader(Bytes stream) : in_(std::move(stream)) {}

  bool read(std::vector<Page>& pages, std::string& error) {
    while (at_ < in_.size()) {
      std::uint8_t c = in_[at_++];
      if (c == 0x0C) {
        if (!page_.rows.empty()) end_page(pages);
      } else if (c == 0x1B && !command(error)) {
        return false;
      }
    }
    if (!page_.rows.empty()) end_page(pages);
    return true;
  }

 private:
  // One escape sequence, its ESC already read.
  bool command(std::string& error) {
    if (at_ >= in_.size()) return true;
    std::uint8_t family = in_[at_++];
    if (family < 0x21 || family > 0x2F) return true;  // two-byte command
    if (at_ >= in_.size()) return true;
    std::uint8_t group = in_[at_++];
    // Values with their parameter letters; a lower-case letter chains the
    // next command of the same family and group, an upper-case one ends.
    for (;;) {
      long value = 0;
      bool negative = false;
      if (at_ < in_.size() && (in_[at_] == '+' || in_[at_] == '-')) {
        negative = in_[at_++] == '-';
      }
      while (at_ < in_.size() && in_[at_] >= '0' && in_[at_] <= '9') {
        value = value * 10 + (in_[at_++] - '0');
      }
      if (at_ < in_.size() && in_[at_] == '.') {
        ++at_;
        while (at_ < in_.size() && in_[at_] >= '0' && in_[at_] <= '9') ++at_;
      }
      if (negative) value = -value;
      if (at_ >= in_.size()) return true;
      std::uint8_t letter = in_[at_++];
      bool last = letter >= 0x40 && letter <= 0x5E;
      if (!apply(family, group, static_cast<std::uint8_t>(letter | 0x20), value,
                 error)) {
        return false;
      }
      if (last) return true;
      if (letter < 0x60 || letter > 0x7E) return true;  // not a command
    }
  }

  bool apply(std::uint8_t family, std::uint8_t group, std::uint8_t letter,
             long value, std::string& error) {
    if (family != '*') return true;
    if (group == 't' && letter == 'r')
      page_.resolution = static_cast<int>(value);
    if (group == 'r' && letter == 's') {
      page_.width_bytes = static_cast<std::size_t>((value + 7) / 8);
    }
    if (group == 'r' && letter == 'a') seed_.assign(seed_.size(), 0);
    if (group != 'b') return true;
    if (letter == 'm') mode_ = value;
    if (letter == 'y') {
      for (long i = 0; i < value; ++i) page_.rows.emplace_back();
      seed_.assign(seed_.size(), 0);
    }
    if (letter == 'w') {
      if (value < 0 || in_.size() - at_ < static_cast<std::size_t>(value)) {
        error = "a row runs past the end of the stream";
        return false;
      }
      Bytes data(in_.begin() + static_cast<long>(at_),
                 in_.begin() + static_cast<long>(at_) + value);
      at_ += static_cast<std::size_t>(value);
      if (!row(data, error)) return false;
    }
    return true;
  }

  bool row(const Bytes& data, std::string& error) {
    Bytes out;
    if (mode_ == 0) {
      out = data;
    } else if (mode_ == 2) {
      for (std::size_t i = 0; i < data.size();) {
        auto n = static_cast<std::int8_t>(data[i++]);
        if (n >= 0) {
          for (int k = 0; k <= n && i < data.size(); ++k)
            out.push_back(data[i++]);
        } else if (n != -128 && i < data.size()) {
          out.insert(out.end(), static_cast<std::size_t>(1 - n), data[i++]);
        }
      }
    } else if (mode_ == 3) {
      out = seed_;
      std::size_t position = 0;
      for (std::size_t i = 0; i < data.size();) {
        std::uint8_t command = data[i++];
        std::size_t count = (command >> 5) + 1u;
        std::size_t offset = command & 0x1F;
        if (offset == 31) {
          while (i < data.size()) {
            std::uint8_t more = data[i++];
            offset += more;
            if (more != 255) break;
          }
        }
        position += offset;
        for (std::size_t k = 0; k < count && i < data.size(); ++k) {
          if (out.size() <= position) out.resize(position + 1, 0);
          out[position++] = data[i++];
        }
      }
    } else {
      error = "compression mode " + std::to_string(mode_) + " is not read";
      return false;
    }
    seed_ = out;
    page_.rows.push_back(std::move(out));
    return true;
  }

  void end_page(std::vector<Page>& pages) {
    Page next;
    next.resolution = page_.resolution;
    next.width_bytes = page_.width_bytes;
    pages.push_back(std::move(page_));
    page_ = std::move(next);
  }

  Bytes in_;
  std::size_t at_ = 0;
  long mode_ = 0;
  Bytes seed_;
  Page page_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: pcl_to_pbm CAPTURE PREFIX\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "pcl_to_pbm: cannot open " << argv[1] << "\n";
    return 1;
  }
  Bytes stream((std::istreambuf_iterator<char>(in)),
               std::istreambuf_iterator<char>());
  std::vector<Page> pages;
  std::string error;
  if (!Reader(std::move(stream)).read(pages, error)) {
    std::cerr << "pcl_to_pbm: " << argv[1] << ": " << error << "\n";
    return 1;
  }
  std::cout << "pages " << pages.size() << "\n";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    Page& page = pages[i];
    std::size_t width = page.width_bytes;
    for (const Bytes& r : page.rows) width = std::max(width, r.size());
    std::cout << "page " << i + 1 << " " << page.resolution << " " << width * 8
              << " " << page.rows.size() << "\n";
    std::ofstream out(
        std::string(argv[2]) + "-" + std::to_string(i + 1) + ".pbm",
        std::ios::binary);
    out << "P4\n" << width * 8 << " " << page.rows.size() << "\n";
    for (Bytes& r : page.rows) {
      r.resize(width, 0);
      out.write(reinterpret_cast<const char*>(r.data()),
                static_cast<std::streamsize>(r.size()));
    }
  }
  return 0;
}
