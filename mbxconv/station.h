// The identity of the station that holds the store: the operator's
// callsign, home mailbox address and forwarding text, which go into every
// message identifier and routing header.
#ifndef MBXCONV_STATION_H_
#define MBXCONV_STATION_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/dos_text.h"

namespace mbx {

inline constexpr std::size_t kSysopCapacity = 19;
inline constexpr std::size_t kHomebbsCapacity = 80;
inline constexpr std::size_t kFwdTextCapacity = 79;

struct StationSettings {
  std::string bbs_sysop;
  // A full stop and the home mailbox of the first user, or empty.
  std::string bbs_sysop_homebbs;
  std::string fwd_text;
};

// Sets bbs_sysop_homebbs from the first user record of |usr| when
// |num_users| is above 0, to the empty text otherwise (|usr| is not read
// then). Returns false and sets |problem| when there is no whole first
// record.
bool read_sysop_homebbs(dos::ByteSource& usr, std::int16_t num_users,
                        StationSettings& settings, std::string& problem);

// Sets bbs_sysop and fwd_text from the mailbox configuration |cfg|. Returns
// false and sets |problem| when the file ends or fails before the
// forwarding text, or when a text is longer than its capacity: a callsign
// or forwarding text cut short would put a wrong identity into every
// message, so neither is truncated.
bool read_station_settings(dos::ByteSource& cfg, StationSettings& settings,
                           std::string& problem);

}  // namespace mbx

#endif  // MBXCONV_STATION_H_
