#include <cstdio>
#include <string>
#include <vector>

#include "rasprint/host_platform.h"
#include "rasprint/print_run.h"

#ifndef RASPRINT_PRINTER_DEVICE
#define RASPRINT_PRINTER_DEVICE "/dev/lp0"
#endif

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  rasprint::HostPlatform platform(argc > 0 ? argv[0] : "",
                                  RASPRINT_PRINTER_DEVICE);
  return rasprint::run_rasprint(args, platform, stderr);
}
