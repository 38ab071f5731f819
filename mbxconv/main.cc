// mbxconv: upgrades the mailbox store under ./pms to layout version 1.42.
#include <cstdio>
#include <cstring>

#include "mbxconv/clock.h"
#include "mbxconv/file_system.h"
#include "mbxconv/upgrade.h"

int main(int argc, char** argv) {
  mbx::HostClock clock;
  if (argc == 2 && std::strcmp(argv[1], "--check") == 0) {
    return mbx::check_upgrade(mbx::host_file_system(), clock, ".", stdout,
                              stderr);
  }
  return mbx::run_upgrade(mbx::host_file_system(), clock, ".", stdout, stderr);
}
