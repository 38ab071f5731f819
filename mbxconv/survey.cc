#include "mbxconv/survey.h"

#include <cerrno>
#include <memory>
#include <string_view>

#include "mbxconv/rewrite.h"
#include "mbxconv/store.h"

namespace mbx {

namespace {

void refuse(StoreReport& report, const Problem& problem) {
  // A run stops at the first.
  if (report.refusals.empty()) report.refusals.push_back(message_line(problem));
}

StoreReport::State state_of(const FoundStore& found) {
  if (found.busy) return StoreReport::State::kBusy;
  if (!found.sys_read) return StoreReport::State::kUnknown;
  if (!found.stamped) return StoreReport::State::kOld;
  return found.interrupted ? StoreReport::State::kInterrupted
                           : StoreReport::State::kUpgraded;
}

// Each message a run would rewrite opened as its rewrite would open it, and
// the name of its new text: whether a run could rewrite it, and the header
// that the first message would get. A directory in place of the new text
// stops the run there.
void open_messages(FileSystem& fs, Clock& clock, const FoundStore& found,
                   const Plan& plan, StoreReport& report) {
  const Directory& mail = found.mail;
  for (const RecordText& text : plan.records) {
    if (!text.rewritten) continue;
    std::string path = mail.path_of(message_name(text.msg_num));
    std::unique_ptr<File> file;
    int error = fs.open(path, OpenMode::kRead, file);
    if (std::string temp = message_temp_name(text.msg_num); mail.has(temp)) {
      FileKind kind = FileKind::kRegular;
      if (fs.name_kind(mail.path_of(temp), kind) == 0 &&
          kind == FileKind::kDirectory) {
        report.unusable.push_back("'" + mail.path_of(temp) +
                                  "': " + error_text(kind_error(kind)));
      }
    }
    if (error == ENOENT) {
      report.missing.push_back(text.msg_num);
    } else if (error != 0) {
      report.unusable.push_back("'" + path + "': " + error_text(error));
    } else {
      ++report.to_rewrite;
      if (report.first_header.empty()) {
        report.first_header =
            routing_header(clock.local_time(), text.msg_num, found.settings);
      }
    }
  }
}

}  // namespace

StoreReport survey(FileSystem& fs, Clock& clock, const FoundStore& found,
                   const Plan& plan, const std::optional<Problem>& lock_refusal,
                   const std::optional<Problem>& refusal) {
  StoreReport report;
  report.store = found.pms.path();
  report.state = state_of(found);
  if (lock_refusal) refuse(report, *lock_refusal);
  if (found.station_read) {
    report.station_read = true;
    report.callsign = found.settings.bbs_sysop;
    // As the user record holds it, without the full stop that joins it to
    // the callsign in a header.
    std::string_view home = found.settings.bbs_sysop_homebbs;
    if (home.starts_with('.')) home.remove_prefix(1);
    report.home_mailbox = home;
  }
  for (const Problem& lost : plan.owners_lost) {
    refuse(report, lost);
    report.cannot_keep.push_back("'" + lost.path + "': " + lost.detail);
  }
  std::uint64_t index_size = 0;
  if (plan.counted) {
    if (int error = found.index->size(index_size)) {
      refuse(report, cannot("read", found.index_path, error));
    } else {
      report.counted = true;
    }
  }
  if (refusal) refuse(report, *refusal);
  if (!report.counted) return report;
  report.journaled = plan.journaled;
  report.records = plan.journaled + plan.records.size();
  report.fragment = index_size - report.records * kOldIdxSize;
  report.missing = plan.journaled_missing;
  report.missing.insert(report.missing.end(), plan.missing.begin(),
                        plan.missing.end());
  report.indexed_again = plan.indexed_again;
  report.unterminated = plan.unterminated;
  report.first_mid = plan.first_mid;
  report.rooms = plan.rooms;
  open_messages(fs, clock, found, plan, report);
  return report;
}

}  // namespace mbx
