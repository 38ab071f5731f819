// Fuzzes the station identity readers over an arbitrary configuration file
// and user file. The input holds num_users (2 bytes), the length of the user
// file (1 byte), the user file, then the configuration file. Whatever they
// hold, the readers end, and what they accept stays within its capacity
// and makes a routing header that fits its line.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "mbxconv/clock.h"
#include "mbxconv/records.h"
#include "mbxconv/rewrite.h"
#include "mbxconv/station.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 3) return 0;
  const auto num_users = static_cast<std::int16_t>(data[0] | data[1] << 8);
  const std::size_t usr_size = std::min<std::size_t>(data[2], size - 3);
  std::vector<std::uint8_t> usr(data + 3, data + 3 + usr_size);
  std::vector<std::uint8_t> cfg(data + 3 + usr_size, data + size);

  mbx::StationSettings settings;
  std::string problem;
  dos::MemorySource usr_file(usr);
  bool have_user =
      mbx::read_sysop_homebbs(usr_file, num_users, settings, problem);
  if (num_users <= 0) {
    check(have_user && settings.bbs_sysop_homebbs.empty(),
          "no users give an empty home mailbox");
  } else if (have_user) {
    check(usr.size() >= mbx::kUserSize, "a whole first record was there");
    check(settings.bbs_sysop_homebbs.size() <= 31 &&
              settings.bbs_sysop_homebbs[0] == '.',
          "a full stop and at most 30 characters of homebbs");
  } else {
    check(usr.size() < mbx::kUserSize && !problem.empty(),
          "only a short user file is refused, with a reason");
  }

  dos::MemorySource cfg_file(cfg);
  problem.clear();
  if (!mbx::read_station_settings(cfg_file, settings, problem)) {
    check(!problem.empty(), "a refusal gives a reason");
    return 0;
  }
  check(settings.bbs_sysop.size() <= mbx::kSysopCapacity,
        "the callsign fits its capacity");
  check(settings.fwd_text.size() <= mbx::kFwdTextCapacity,
        "the forwarding text fits its capacity");
  for (const std::string* text : {&settings.bbs_sysop, &settings.fwd_text}) {
    check(text->find_first_of("\r\n\x1A") == std::string::npos,
          "no line break, CR or end marker in a text");
  }
  std::string header =
      mbx::routing_header(mbx::LocalTime{2092, 2, 24, 9, 5}, 65535, settings);
  check(header.size() <= 255, "the routing header fits its line");
  // A zero byte in a text ends it there, as in any C string.
  check(header.rfind(
            "R:920224/0905 65535@" + std::string(settings.bbs_sysop.c_str()),
            0) == 0,
        "the header starts with time, number and callsign");
  return 0;
}
