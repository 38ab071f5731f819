#include "mbxconv/station.h"

#include <array>

#include "common/dos_text.h"
#include "mbxconv/records.h"

namespace mbx {

namespace {

// Each read takes at most 255 characters; a longer line arrives in pieces,
// and each piece counts as a line.
constexpr std::size_t kLineCapacity = 256;

class ConfigWalk {
 public:
  explicit ConfigWalk(dos::ByteSource& cfg) : reader_(cfg) {}

  bool next(std::string& line) {
    if (reader_.read_line(line, kLineCapacity)) return true;
    problem_ = reader_.failed() ? "read error"
                                : "the file ends before the forwarding text";
    return false;
  }

  bool skip(int count) {
    std::string line;
    for (int i = 0; i < count; ++i) {
      if (!next(line)) return false;
    }
    return true;
  }

  // Skips lines up to and including one that begins with an asterisk.
  bool skip_past_marker() {
    std::string line;
    do {
      if (!next(line)) return false;
    } while (line[0] != '*');
    return true;
  }

  const std::string& problem() const { return problem_; }

 private:
  dos::TextReader reader_;
  std::string problem_;
};

}  // namespace

bool read_sysop_homebbs(dos::ByteSource& usr, std::int16_t num_users,
                        StationSettings& settings, std::string& problem) {
  settings.bbs_sysop_homebbs.clear();
  if (num_users <= 0) return true;
  std::array<std::uint8_t, kUserSize> record;
  switch (read_record(usr, record)) {
    case ReadResult::kRecord:
      break;
    case ReadResult::kEnd:
      problem = "no whole first user record";
      return false;
    case ReadResult::kError:
      problem = "read error";
      return false;
  }
  // homebbs holds at most 30 characters, so this stays within 80. Built
  // without copying a string literal: GCC 12 at -O3 warns wrongly about
  // that (-Wrestrict).
  std::string homebbs(1, '.');
  homebbs += read_user(record).homebbs;
  settings.bbs_sysop_homebbs = std::move(homebbs);
  return true;
}

bool read_station_settings(dos::ByteSource& cfg, StationSettings& settings,
                           std::string& problem) {
  ConfigWalk walk(cfg);
  std::string sysop;
  std::string fwd_text;
  bool complete = walk.next(sysop) && walk.skip(1) && walk.skip_past_marker() &&
                  walk.skip(4) && walk.skip_past_marker() && walk.skip(1) &&
                  walk.next(fwd_text);
  if (!complete) {
    problem = walk.problem();
    return false;
  }
  dos::strip_line_break(sysop);
  dos::strip_line_break(fwd_text);
  if (sysop.size() > kSysopCapacity) {
    problem = "the callsign on line 1 is longer than 19 characters";
    return false;
  }
  if (fwd_text.size() > kFwdTextCapacity) {
    problem = "the forwarding text is longer than 79 characters";
    return false;
  }
  settings.bbs_sysop = sysop;
  settings.fwd_text = fwd_text;
  return true;
}

}  // namespace mbx
