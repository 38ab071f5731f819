/*
 * Turns a filled StoreReport into printed text and a status, without touching the store itself.
 * format_report writes its lines in a fixed order through small helpers that show an empty list or
 * text as "none", and closes with the sentence from result_text. The judgement of what counts as a
 * finding lies in problems(): both report_status and result_text call it, so a finding added there
 * changes the status as well as the last line.
 */
#include "mbxconv/report.h"

#include <string_view>

namespace mbx {

namespace {

// Lists name at most this many items; the rest are counted.
constexpr std::size_t kListed = 5;
constexpr std::uint64_t kKilobyte = 1024;

std::string counted(std::size_t n, std::string_view one,
                    std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// "none", or the count and the first few items: "3 messages (2, 5, 9)".
template <typename T, typename Show>
std::string listed(const std::vector<T>& items, std::string_view one,
                   std::string_view many, Show show) {
  if (items.empty()) return "none";
  std::string text = counted(items.size(), one, many) + " (";
  for (std::size_t i = 0; i < items.size() && i < kListed; ++i) {
    if (i > 0) text += ", ";
    text += show(items[i]);
  }
  // Seven items show the first five and then ", and 2 more"; with exactly five this is skipped and
  // the list just closes.
  if (items.size() > kListed) {
    text += ", and " + std::to_string(items.size() - kListed) + " more";
  }
  return text + ")";
}

std::string numbers(const std::vector<std::uint16_t>& items) {
  return listed(items, "message", "messages",
                [](std::uint16_t n) { return std::to_string(n); });
}

std::string files(const std::vector<std::string>& items) {
  return listed(items, "file", "files",
                [](const std::string& line) { return line; });
}

std::string or_none(const std::string& text) {
  return text.empty() ? "none" : text;
}

std::string state_text(const StoreReport& report) {
  // There is no default case, so a compiler that warns about unhandled enumerators points here
  // when State grows. kUnknown leaves the switch for the return below it.
  switch (report.state) {
    case StoreReport::State::kBusy:
      return "being upgraded by another mbxconv";
    case StoreReport::State::kOld:
      return "old layout";
    case StoreReport::State::kInterrupted:
      return "interrupted, " + std::to_string(report.journaled) + " of " +
             std::to_string(report.records) + " records done";
    case StoreReport::State::kUpgraded:
      return "at version 1.42";
    case StoreReport::State::kUnknown:
      break;
  }
  return "unknown";
}

// What a run would report besides its progress, in the order of the
// report's lines.
std::vector<std::string> problems(const StoreReport& report) {
  // The phrases are worded to follow "and report" in result_text, and an empty vector means there
  // is nothing to report.
  std::vector<std::string> found;
  if (!report.missing.empty()) found.push_back("missing messages");
  if (!report.indexed_again.empty()) {
    found.push_back("messages indexed more than once");
  }
  if (report.fragment != 0) found.push_back("a trailing fragment");
  if (report.unterminated != 0) found.push_back("unterminated text fields");
  if (!report.cannot_keep.empty()) found.push_back("owners it cannot keep");
  if (!report.unusable.empty()) {
    found.push_back("files it cannot read or replace");
  }
  return found;
}

std::string result_text(const StoreReport& report) {
  // Refusals are tested before the state because they override it: an old or interrupted store
  // with a refusal would not be converted at all.
  if (!report.refusals.empty()) {
    return "a run would refuse, and change nothing";
  }
  if (report.state == StoreReport::State::kUpgraded) {
    return "nothing to convert; a run would change nothing";
  }
  std::string text = report.state == StoreReport::State::kInterrupted
                         ? "a run would finish the upgrade"
                         : "a run would convert the store";
  std::vector<std::string> found = problems(report);
  // Two findings give "a run would convert the store, and report missing messages, a trailing
  // fragment": only the first brings the verb, later ones just a comma.
  for (std::size_t i = 0; i < found.size(); ++i) {
    text += (i == 0 ? ", and report " : ", ") + found[i];
  }
  return text;
}

}  // namespace

// A missing message alone gives 1, although the run would still convert the store.
int report_status(const StoreReport& report) {
  return report.refusals.empty() && problems(report).empty() ? 0 : 1;
}

std::string format_report(const StoreReport& report) {
  std::string text;
  auto line = [&text](std::string_view name, const std::string& value) {
    text += std::string(name) + ": " + value + "\n";
  };
  line("store", "'" + report.store + "'");
  line("state", state_text(report));
  // Until station_read is set these fields hold their defaults, and printing them would pass off
  // "none" as something found in the store.
  if (report.station_read) {
    line("callsign", report.callsign);
    line("home mailbox", or_none(report.home_mailbox));
    line("first mid", or_none(report.first_mid));
    line("first header", or_none(report.first_header));
  }
  // Without this test the zeros and empty lists of an index not read to its end would print as
  // "none".
  if (report.counted) {
    line("index records", std::to_string(report.records));
    line("messages to rewrite", std::to_string(report.to_rewrite));
    line("missing messages", numbers(report.missing));
    line("indexed more than once", numbers(report.indexed_again));
    line("trailing fragment", report.fragment == 0
                                  ? "none"
                                  : counted(report.fragment, "byte", "bytes"));
    line("unterminated text fields",
         report.unterminated == 0
             ? "none"
             : counted(report.unterminated, "record", "records"));
    for (const RoomUse& room : report.rooms) {
      // The need is rounded up and the free room down, so rounding can't make the room look larger
      // than it is: 1025 bytes needed show as 2 KB, 2047 bytes free as 1 KB.
      line("room in '" + room.path + "'",
           std::to_string((room.need + kKilobyte - 1) / kKilobyte) +
               " KB needed, " + std::to_string(room.available / kKilobyte) +
               " KB free");
    }
    line("cannot keep", files(report.cannot_keep));
    line("cannot read or replace", files(report.unusable));
  }
  // A refusal is already a whole line as the run prints it, so it gets no name in front.
  for (const std::string& refusal : report.refusals) text += refusal + "\n";
  line("result", result_text(report));
  return text;
}

}  // namespace mbx
