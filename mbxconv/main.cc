// mbxconv: upgrades the mailbox store under ./pms to layout version 1.42.
#include <cstdio>

#include "mbxconv/clock.h"
#include "mbxconv/upgrade.h"

int main() {
  mbx::HostClock clock;
  return mbx::run_upgrade(clock, ".", stdout, stderr);
}
