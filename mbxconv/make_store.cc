// make_store: writes a mailbox store in the layout before 1.42 under
// DIR/pms, for the demo, the benchmark and the tests.
// Usage: make_store DIR sample | make_store DIR tests|bench N
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mbxconv/old_store.h"

int main(int argc, char** argv) {
  using namespace mbx::old_store;
  std::string_view kind = argc >= 3 ? argv[2] : "";
  unsigned long count = argc == 4 ? std::strtoul(argv[3], nullptr, 10) : 0;
  Store store;
  if (argc == 3 && kind == "sample") {
    store = sample_store();
  } else if (argc == 4 && count <= 65535 && kind == "tests") {
    store = test_store(static_cast<unsigned>(count));
  } else if (argc == 4 && count <= 65535 && kind == "bench") {
    store = bench_store(static_cast<unsigned>(count));
  } else {
    std::fprintf(stderr,
                 "usage: make_store DIR sample\n"
                 "       make_store DIR tests|bench N   (N up to 65535)\n");
    return 2;
  }
  std::string error;
  if (!write_store(argv[1], store, error)) {
    std::fprintf(stderr, "make_store: cannot write %s\n", error.c_str());
    return 1;
  }
  return 0;
}
