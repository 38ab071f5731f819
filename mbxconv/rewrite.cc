#include "mbxconv/rewrite.h"

#include <cstdio>

#include "common/dos_text.h"
#include "mbxconv/durable_file.h"

namespace mbx {

namespace {

// A read takes at most 255 characters; a longer line is written as several.
constexpr std::size_t kLineCapacity = 256;
constexpr char kEndOfFileMarker = 0x1A;

}  // namespace

std::string routing_header(const LocalTime& time, std::uint16_t msg_num,
                           const StationSettings& settings) {
  // The texts are bounded (19 + 80 + 79 characters), so the header always
  // fits; snprintf keeps it inside the buffer regardless.
  char header[256];
  std::snprintf(header, sizeof header,
                "R:%02d%02d%02d/%02d%02d %u@%s%s %s RBX V1.42", time.year % 100,
                time.month, time.day, time.hour, time.minute, unsigned{msg_num},
                settings.bbs_sysop.c_str(), settings.bbs_sysop_homebbs.c_str(),
                settings.fwd_text.c_str());
  return header;
}

RewriteResult rewrite_message(Clock& clock, std::uint16_t msg_num,
                              const StationSettings& settings,
                              const std::string& old_path,
                              const std::string& temp_path,
                              std::string& error) {
  dos::UniqueFile old_file = dos::open_file(old_path, "rb");
  if (!old_file) {
    error = error_line("open", old_path, errno_text());
    return RewriteResult::kSourceUnreadable;
  }
  dos::UniqueFile temp_file = dos::open_file(temp_path, "wb");
  if (!temp_file) {
    error = error_line("create", temp_path, errno_text());
    return RewriteResult::kTempUnwritable;
  }

  dos::TextWriter writer(temp_file.get());
  writer.write(routing_header(clock.local_time(), msg_num, settings));
  writer.put('\n');
  dos::TextReader reader(old_file.get());
  std::string line;
  while (writer.ok() && reader.read_line(line, kLineCapacity)) {
    dos::strip_line_break(line);
    writer.write(line);
    writer.put('\n');
  }
  writer.put(kEndOfFileMarker);

  RewriteResult result = RewriteResult::kWritten;
  std::string reason;
  if (!writer.ok()) {
    error = error_line("write", temp_path, errno_text());
    result = RewriteResult::kTempUnwritable;
  } else if (reader.failed()) {
    // A text read only in part must not replace the whole one.
    error = error_line("read", old_path, "read error");
    result = RewriteResult::kSourceUnreadable;
  } else if (!close_file(std::move(temp_file), reason)) {
    error = error_line("write", temp_path, reason);
    result = RewriteResult::kTempUnwritable;
  }
  if (result != RewriteResult::kWritten) {
    temp_file.reset();
    std::remove(temp_path.c_str());
  }
  return result;
}

}  // namespace mbx
