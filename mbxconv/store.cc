/*
 * Formats message numbers as file names, zero-padded to five digits.
 */
#include "mbxconv/store.h"

#include <cstdio>

namespace mbx {

std::string message_name(std::uint16_t msg_num) {
  // Twelve characters and the terminator at most, as in msg65535.txt.
  char name[16];
  std::snprintf(name, sizeof name, "msg%05u.txt", unsigned{msg_num});
  return name;
}

std::string message_temp_name(std::uint16_t msg_num) {
  char name[16];
  std::snprintf(name, sizeof name, "msg%05u.t$$", unsigned{msg_num});
  return name;
}

}  // namespace mbx
