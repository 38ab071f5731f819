#include "mbxconv/plan.h"

#include <array>
#include <cerrno>

#include "mbxconv/directory.h"
#include "mbxconv/metadata.h"
#include "mbxconv/records.h"
#include "mbxconv/store.h"

namespace mbx {

namespace {

class Checks {
 public:
  Checks(FileSystem& fs, const FoundStore& found, Plan& plan)
      : fs_(fs), found_(found), plan_(plan) {}

  std::optional<Problem> journal();
  std::optional<Problem> owners();
  std::optional<Problem> texts();
  std::optional<Problem> room(std::size_t batch_messages,
                              const MeasureBlocks& measure, bool refused);
  std::optional<Problem> directories();

 private:
  // Calls |each| with the number of every record of the old index from the
  // first that is not in the journal, whether the record is its message's
  // first, and the record; stops at the first problem |each| returns. The
  // index is left at that first record.
  template <typename Each>
  std::optional<Problem> walk_index(Each each);
  std::optional<Problem> may_create(const Directory& dir,
                                    std::string_view name);

  FileSystem& fs_;
  const FoundStore& found_;
  Plan& plan_;
};

std::optional<Problem> Checks::journal() {
  Journal& journal = *found_.journal;
  FileStream index(*found_.index);
  IdxBytes entry;
  OldIdxBytes old;
  for (;;) {
    int error = 0;
    ReadResult in_journal = journal.read(entry, error);
    if (in_journal == ReadResult::kError) {
      return cannot("read", journal.path(), error);
    }
    if (in_journal == ReadResult::kEnd) return std::nullopt;
    ReadResult in_index = read_record(index, old);
    if (in_index == ReadResult::kError) {
      return cannot("read", found_.index_path, index.error());
    }
    OLD_IDX old_record;
    if (in_index == ReadResult::kRecord) old_record = read_old_idx(old);
    if (in_index == ReadResult::kEnd ||
        write_idx(convert_index_record(old_record,
                                       found_.settings.bbs_sysop)) != entry) {
      return cannot("resume from", journal.path(),
                    "record " + std::to_string(plan_.journaled + 1) +
                        " does not match '" + found_.index_path + "'");
    }
    ++plan_.journaled;
    std::uint16_t msg_num = old_record.msg_num;
    if (plan_.handled[msg_num]) continue;
    plan_.handled[msg_num] = true;
    if (found_.mail.has(message_temp_name(msg_num))) {
      plan_.pending.push_back(msg_num);
    } else if (!found_.mail.has(message_name(msg_num))) {
      plan_.journaled_missing.push_back(msg_num);
    }
  }
}

template <typename Each>
std::optional<Problem> Checks::walk_index(Each each) {
  std::vector<bool> handled = plan_.handled;
  FileStream index(*found_.index);
  OldIdxBytes old;
  ReadResult result;
  while ((result = read_record(index, old)) == ReadResult::kRecord) {
    std::uint16_t msg_num = read_old_idx(old).msg_num;
    bool first = !handled[msg_num];
    handled[msg_num] = true;
    if (auto problem = each(msg_num, first, old)) return problem;
  }
  if (result == ReadResult::kError) {
    return cannot("read", found_.index_path, index.error());
  }
  if (int error = found_.index->seek(plan_.journaled * kOldIdxSize)) {
    return cannot("read", found_.index_path, error);
  }
  return std::nullopt;
}

// A file replaced by one that belongs to someone else would lose who may
// read it: a runner that cannot keep the owner and group of every file it
// replaces refuses. Root always can.
std::optional<Problem> Checks::owners() {
  const Runner runner = fs_.runner();
  if (runner.uid == 0) return std::nullopt;
  auto keep = [&](const std::string& path, const Owner& owner) {
    std::string lost = cannot_keep(runner, owner);
    if (lost.empty()) return;
    Problem problem;
    problem.kind = Problem::Kind::kOwner;
    problem.path = path;
    problem.detail = lost;
    plan_.owners_lost.push_back(problem);
  };
  if (!found_.stamped) keep(found_.sys_path, found_.sys_metadata.owner);
  keep(found_.index_path, found_.index_metadata.owner);
  return walk_index([&](std::uint16_t msg_num, bool first,
                        const OldIdxBytes&) -> std::optional<Problem> {
    if (!first) return std::nullopt;
    std::string path = found_.mail.path_of(message_name(msg_num));
    FileStatus status;
    int error = fs_.file_status(path, status);
    if (error == ENOENT) return std::nullopt;
    if (error != 0) return cannot("read", path, error);
    keep(path, status.owner);
    return std::nullopt;
  });
}

// Each record still to convert: its message's kind and size, and what the
// record holds that a run reports.
std::optional<Problem> Checks::texts() {
  std::vector<bool> counted_again(kMessageNumbers);
  auto problem =
      walk_index([&](std::uint16_t msg_num, bool first,
                     const OldIdxBytes& old) -> std::optional<Problem> {
        if (plan_.first_mid.empty()) {
          plan_.first_mid =
              convert_index_record(read_old_idx(old), found_.settings.bbs_sysop)
                  .mid;
        }
        if (has_unterminated_text(old)) ++plan_.unterminated;
        RecordText text{msg_num};
        if (first) {
          std::string path = found_.mail.path_of(message_name(msg_num));
          FileStatus status;
          int error = fs_.file_status(path, status);
          if (error == 0) error = kind_error(status.kind);
          // A message that is not there will not be rewritten.
          if (error == ENOENT) {
            plan_.missing.push_back(msg_num);
          } else if (error != 0) {
            return cannot("read", path, error);
          } else {
            text.rewritten = true;
            text.old_size = status.size;
            text.fat_entries =
                fat_entries(found_.mail.name_of(message_temp_name(msg_num)));
          }
        } else if (!counted_again[msg_num]) {
          // Each such message once, however many more records it has.
          counted_again[msg_num] = true;
          plan_.indexed_again.push_back(msg_num);
        }
        plan_.records.push_back(text);
        return std::nullopt;
      });
  if (!problem) plan_.counted = true;
  return problem;
}

std::optional<Problem> Checks::room(std::size_t batch_messages,
                                    const MeasureBlocks& measure,
                                    bool refused) {
  const Directory& pms = found_.pms;
  const Directory& mail = found_.mail;
  Room pms_room;
  if (int error = fs_.room(pms.path(), pms_room)) {
    return cannot("measure the free room of", pms.path(), error);
  }
  Room mail_room = pms_room;
  if (found_.has_mail_dir) {
    if (int error = fs_.room(mail.path(), mail_room)) {
      return cannot("measure the free room of", mail.path(), error);
    }
  }
  // No unit is measured for a run that refuses anyway.
  if (!refused) {
    if (auto problem = measure(pms, pms_room)) return problem;
    if (found_.has_mail_dir) {
      if (auto problem = measure(mail, mail_room)) return problem;
    }
  }
  if (auto problem = texts()) return problem;
  RoomNeed need =
      room_need(plan_.records, batch_messages, plan_.journaled, found_.stamped,
                pms_room.block_size, mail_room.block_size);

  if (mail_room.directory_entries != 0 && found_.has_mail_dir &&
      mail.fat_entries() + need.mail_entries > mail_room.directory_entries) {
    Problem full;
    full.kind = Problem::Kind::kEntries;
    full.path = pms.path();
    full.other = mail.path();
    full.have = mail.fat_entries();
    full.most = mail_room.directory_entries;
    full.need = need.mail_entries;
    return full;
  }
  plan_.wanted_room.push_back({pms.path_of(kRoomFile), need.pms});
  if (found_.has_mail_dir) {
    plan_.wanted_room.push_back({mail.path_of(kRoomFile), need.mail});
  }
  const bool shared = mail_room.device == pms_room.device;
  if (shared) {
    plan_.rooms.push_back(
        {pms.path(), need.pms + need.mail, pms_room.available});
  } else {
    plan_.rooms.push_back({pms.path(), need.pms, pms_room.available});
    plan_.rooms.push_back({mail.path(), need.mail, mail_room.available});
  }
  for (const RoomUse& room : plan_.rooms) {
    if (room.need <= room.available) continue;
    Problem short_of_room;
    short_of_room.kind = Problem::Kind::kRoom;
    short_of_room.path = pms.path();
    if (room.path != pms.path()) short_of_room.other = room.path;
    short_of_room.have = room.available;
    short_of_room.need = room.need;
    return short_of_room;
  }
  return std::nullopt;
}

// The directories that a run creates files in and renames within, and the
// names it creates in pms.
std::optional<Problem> Checks::directories() {
  for (const Directory* dir : {&found_.pms, &found_.mail}) {
    if (dir == &found_.mail && !found_.has_mail_dir) continue;
    if (int error = fs_.may_write(dir->path())) {
      return cannot("write in", dir->path(), error);
    }
    if (auto problem = may_create(*dir, kRoomFile)) return problem;
  }
  if (!found_.interrupted) {
    if (auto problem = may_create(found_.pms, kNewIndexFile)) return problem;
  }
  if (!found_.stamped) return may_create(found_.pms, kNewSysFile);
  return std::nullopt;
}

// A file the run creates takes the place of whatever has its name, but a
// directory.
std::optional<Problem> Checks::may_create(const Directory& dir,
                                          std::string_view name) {
  if (!dir.has(name)) return std::nullopt;
  std::string path = dir.path_of(name);
  FileKind kind = FileKind::kRegular;
  int error = fs_.name_kind(path, kind);
  if (error == 0) error = kind == FileKind::kDirectory ? kind_error(kind) : 0;
  if (error != 0 && error != ENOENT) return cannot("create", path, error);
  return std::nullopt;
}

}  // namespace

std::optional<Problem> make_plan(FileSystem& fs, const FoundStore& found,
                                 std::size_t batch_messages,
                                 const MeasureBlocks& measure, Plan& plan) {
  Checks checks(fs, found, plan);
  if (found.interrupted) {
    if (auto problem = checks.journal()) return problem;
  }
  if (auto problem = checks.owners()) return problem;
  std::optional<Problem> refusal;
  if (!plan.owners_lost.empty()) refusal = plan.owners_lost.front();
  // A refusal for an owner leaves the rest to check, for a check names
  // every such file and what else a run would meet.
  if (auto problem =
          checks.room(batch_messages, measure, refusal.has_value())) {
    return refusal ? refusal : problem;
  }
  if (auto problem = checks.directories()) return refusal ? refusal : problem;
  return refusal;
}

}  // namespace mbx
