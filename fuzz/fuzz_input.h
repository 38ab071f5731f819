// What the fuzz targets share: a scratch directory for readers that take
// paths, and a check that keeps the failing input.
#ifndef FUZZ_FUZZ_INPUT_H_
#define FUZZ_FUZZ_INPUT_H_

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace fuzz {

// Ends the run when an invariant does not hold; libFuzzer saves the input.
inline void check(bool holds, const char* invariant) {
  if (holds) return;
  fprintf(stderr, "invariant broken: %s\n", invariant);
  abort();
}

// A directory of this process's own, in memory where /dev/shm exists,
// removed when the fuzzer exits normally.
inline const std::string& scratch_dir() {
  struct Scratch {
    std::string path;
    Scratch() {
      std::string pattern = std::filesystem::is_directory("/dev/shm")
                                ? "/dev/shm/fuzz.XXXXXX"
                                : "/tmp/fuzz.XXXXXX";
      check(mkdtemp(pattern.data()) != nullptr, "scratch directory created");
      path = pattern;
    }
    ~Scratch() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static Scratch scratch;
  return scratch.path;
}

}  // namespace fuzz

#endif  // FUZZ_FUZZ_INPUT_H_
