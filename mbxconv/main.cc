// mbxconv: upgrades the mailbox store under ./pms to layout version 1.42.
#include <cstdio>

#include "mbxconv/clock.h"
#include "mbxconv/file_system.h"
#include "mbxconv/upgrade.h"

int main() {
  mbx::HostClock clock;
  return mbx::run_upgrade(mbx::host_file_system(), clock, ".", stdout, stderr);
}
