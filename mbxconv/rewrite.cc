#include "mbxconv/rewrite.h"

#include <cstdio>

#include "common/dos_text.h"
#include "mbxconv/errors.h"
#include "mbxconv/metadata.h"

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

std::uint64_t rewritten_size_bound(std::uint64_t old_size) {
  // A piece of 255 characters cut from a longer line gains 2 bytes, fewer
  // than its characters would as line feeds.
  constexpr std::uint64_t kHeaderLine = kLineCapacity - 1 + 2;
  return kHeaderLine + 2 * old_size + 2 + 1;
}

RewriteResult rewrite_message(FileSystem& fs, const LocalTime& time,
                              std::uint16_t msg_num,
                              const StationSettings& settings,
                              const std::string& old_path,
                              const std::string& temp_path, Problem& problem,
                              bool default_acl) {
  std::unique_ptr<File> old_file;
  Metadata old_metadata;
  int failure = fs.open(old_path, OpenMode::kRead, old_file);
  if (failure == 0) failure = read_metadata(*old_file, old_metadata);
  if (failure != 0) {
    problem = cannot("open", old_path, failure);
    return RewriteResult::kSourceUnreadable;
  }
  std::unique_ptr<File> temp_file;
  failure = fs.open(temp_path, OpenMode::kCreate, temp_file);
  if (failure != 0) {
    problem = cannot("create", temp_path, failure);
    return RewriteResult::kTempUnwritable;
  }

  FileStream temp_stream(*temp_file);
  dos::TextWriter writer(temp_stream);
  writer.write(routing_header(time, msg_num, settings));
  writer.put('\n');
  FileStream old_stream(*old_file);
  dos::TextReader reader(old_stream);
  std::string line;
  while (writer.ok() && reader.read_line(line, kLineCapacity)) {
    dos::strip_line_break(line);
    writer.write(line);
    writer.put('\n');
  }
  writer.put(kEndOfFileMarker);
  writer.flush();

  RewriteResult result = RewriteResult::kWritten;
  if (!writer.ok()) {
    problem = cannot("write", temp_path, temp_stream.error());
    result = RewriteResult::kTempUnwritable;
  } else if (reader.failed()) {
    // A text read only in part must not replace the whole one.
    problem = cannot("read", old_path, old_stream.error());
    result = RewriteResult::kSourceUnreadable;
  } else if ((failure = give_metadata(*temp_file, old_metadata, default_acl)) !=
                 0 ||
             (failure = temp_file->close()) != 0) {
    problem = cannot("write", temp_path, failure);
    result = RewriteResult::kTempUnwritable;
  }
  if (result != RewriteResult::kWritten) {
    temp_file.reset();
    // A temporary text left behind is no message's: the next run empties
    // it before use.
    static_cast<void>(fs.remove(temp_path));
  }
  return result;
}

}  // namespace mbx
