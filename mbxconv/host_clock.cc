#include <ctime>

#include "mbxconv/clock.h"

namespace mbx {

LocalTime HostClock::local_time() {
  std::time_t now = std::time(nullptr);
  std::tm broken_down{};
  // On the (theoretical) failure the fields stay zero rather than garbage.
  localtime_r(&now, &broken_down);
  return LocalTime{broken_down.tm_year + 1900, broken_down.tm_mon + 1,
                   broken_down.tm_mday, broken_down.tm_hour,
                   broken_down.tm_min};
}

}  // namespace mbx
