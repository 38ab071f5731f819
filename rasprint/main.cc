#include <cstdio>
#include <cstdlib>
#include <span>

#include "rasprint/host_platform.h"
#include "rasprint/print_run.h"

#ifndef RASPRINT_PRINTER_DEVICE
#define RASPRINT_PRINTER_DEVICE "/dev/lp0"
#endif

// What a call of a pure virtual function runs, which only a fault can
// make: defined here, the program needs no C++ runtime to have it.
extern "C" [[noreturn]] void __cxa_pure_virtual() { std::abort(); }

int main(int argc, char** argv) {
  std::span<const char* const> args(argv, static_cast<std::size_t>(argc));
  rasprint::HostPlatform platform(args.empty() ? "" : args[0],
                                  RASPRINT_PRINTER_DEVICE);
  return rasprint::run_rasprint(args.empty() ? args : args.subspan(1), platform,
                                stdout, stderr);
}
