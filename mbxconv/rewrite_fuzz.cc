// Fuzzes the message rewrite over an arbitrary message file and checks the
// new text: one routing header line, every line ended by CR LF, exactly one
// 0x1A at the very end, and every byte of the old text up to its first 0x1A
// except CR still there in order, with line breaks added only where a line
// did not fit the 255 characters of a read (and after a last line that had
// none). The old file is left as it was.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/fuzz_input.h"
#include "mbxconv/clock.h"
#include "mbxconv/file_system.h"
#include "mbxconv/rewrite.h"
#include "mbxconv/station.h"

namespace {

using fuzz::check;

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Checks that |body| (line ends already turned back into LF) is |text| with
// line breaks added only after a full piece of 255 characters and after an
// unterminated last line.
void check_body(const std::string& body, const std::string& text) {
  constexpr std::size_t kPiece = 255;
  std::size_t i = 0;    // in text
  std::size_t run = 0;  // characters since the last line break of body
  for (std::size_t j = 0; j < body.size(); ++j) {
    if (run == kPiece) {
      check(body[j] == '\n', "a full piece of 255 characters ends its line");
      run = 0;
    } else if (i < text.size() && body[j] == text[i]) {
      ++i;
      run = body[j] == '\n' ? 0 : run + 1;
    } else {
      check(body[j] == '\n' && i == text.size() && j + 1 == body.size(),
            "no byte is added but a line break");
    }
  }
  check(i == text.size(), "every byte of the old text is still there");
  check(body.empty() || body.back() == '\n', "the last line has a break");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  static const std::string old_path = fuzz::scratch_dir() + "/msg00045.txt";
  static const std::string temp_path = fuzz::scratch_dir() + "/msg00045.t$$";
  const std::string old_text(reinterpret_cast<const char*>(data), size);
  write_file(old_path, old_text);

  const mbx::LocalTime time{2003, 1, 5, 7, 4};
  mbx::StationSettings settings{"N0CALL", ".DB0XYZ.#NRW.DEU.EU", "via DB0XYZ"};
  mbx::Problem error;
  mbx::RewriteResult result = mbx::rewrite_message(
      mbx::host_file_system(), time, 45, settings, old_path, temp_path, error);
  check(result == mbx::RewriteResult::kWritten, "a readable file is rewritten");
  check(read_file(old_path) == old_text, "the old file is left as it was");
  const std::string out = read_file(temp_path);

  const std::string header =
      "R:030105/0704 45@N0CALL.DB0XYZ.#NRW.DEU.EU via DB0XYZ RBX V1.42\r\n";
  check(out.compare(0, header.size(), header) == 0,
        "the new text starts with one routing header line");
  check(!out.empty() && out.back() == '\x1A' &&
            out.find('\x1A') == out.size() - 1,
        "exactly one 0x1A, at the end");

  // Between header and marker: CR only before LF and LF only after CR.
  const std::string lines =
      out.substr(header.size(), out.size() - header.size() - 1);
  std::string body;
  for (std::size_t j = 0; j < lines.size(); ++j) {
    if (lines[j] == '\r') {
      check(j + 1 < lines.size() && lines[j + 1] == '\n',
            "a CR is written only before a line feed");
      continue;
    }
    check(lines[j] != '\n' || (j > 0 && lines[j - 1] == '\r'),
          "every line ends in CR LF");
    body.push_back(lines[j]);
  }

  std::string text;
  for (char c : old_text) {
    if (c == '\x1A') break;
    if (c != '\r') text.push_back(c);
  }
  check_body(body, text);
  return 0;
}
