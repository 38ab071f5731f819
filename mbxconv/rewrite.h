// The message rewrite: a routing header line in front of the old text, line
// ends normalised to CR LF and exactly one 0x1A at the end.
#ifndef MBXCONV_REWRITE_H_
#define MBXCONV_REWRITE_H_

#include <cstdint>
#include <string>

#include "mbxconv/clock.h"
#include "mbxconv/errors.h"
#include "mbxconv/file_system.h"
#include "mbxconv/station.h"

namespace mbx {

// The routing header for |msg_num| at |time|, without a line break.
std::string routing_header(const LocalTime& time, std::uint16_t msg_num,
                           const StationSettings& settings);

// The most bytes the rewrite of an old text of |old_size| bytes can write:
// every byte a line feed, which becomes CR LF, plus the header line, the
// line break of an unended last line and the end marker.
std::uint64_t rewritten_size_bound(std::uint64_t old_size);

enum class RewriteResult {
  kWritten,           // |temp_path| holds the new text, not yet synced
  kSourceUnreadable,  // the old text cannot be opened or read
  kTempUnwritable,    // the new text cannot be written in full
};

// Writes the rewritten text of the message file |old_path| to |temp_path|,
// with a header of |time|, and gives it the metadata of the old file.
// |old_path| is left as it is: syncing the new text and renaming it over the
// old one are the caller's steps, so that the caller can sync many at once and
// record the conversion first. On failure |temp_path| is removed and |problem|
// says why. |default_acl|: as give_metadata's.
RewriteResult rewrite_message(FileSystem& fs, const LocalTime& time,
                              std::uint16_t msg_num,
                              const StationSettings& settings,
                              const std::string& old_path,
                              const std::string& temp_path, Problem& problem,
                              bool default_acl = true);

}  // namespace mbx

#endif  // MBXCONV_REWRITE_H_
