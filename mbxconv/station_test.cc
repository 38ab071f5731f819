/*
 * Feeds in-memory files to the two station readers and compares the settings or the refusal that
 * come back. The configuration tests spell out whole files line by line, since that reader finds
 * its texts by counting lines and markers; the user tests build their records with user_record().
 * Within the tables, each case gets its own source and settings, so none sees what an earlier one
 * left.
 */
#include "mbxconv/station.h"

#include <gtest/gtest.h>

#include <string>

#include "common/dos_text.h"
#include "mbxconv/records.h"
#include "mbxconv/test_util.h"

namespace mbx {
namespace {

// Joins lines with line feeds, each line ended by one.
std::string lines(std::initializer_list<std::string> texts) {
  std::string joined;
  for (const std::string& text : texts) joined += text + "\n";
  return joined;
}

TEST(ReadStationSettings, WalksToTheForwardingText) {
  // In the case of 300 characters the first read takes the 255 x, so the next piece begins with
  // the asterisk and is the first marker.
  struct Case {
    const char* what;
    std::string cfg;
    std::string sysop;
    std::string fwd_text;
  } cases[] = {
      {"markers at lines 5 and 12",
       lines({"N0CALL", "2", "3", "4", "*", "6", "7", "8", "9", "10", "11",
              "***", "13", "FWD TEXT", "15"}),
       "N0CALL", "FWD TEXT"},
      {"CR LF line ends",
       "N0CALL\r\n2\r\n*\r\n4\r\n5\r\n6\r\n7\r\n*\r\n9\r\nFWD\r\n", "N0CALL",
       "FWD"},
      {"line 3 is the first marker",
       lines({"N0CALL", "*", "*", "4", "5", "6", "7", "*", "9", "FWD"}),
       "N0CALL", "FWD"},
      {"only the first character marks; the four lines are skipped unseen",
       lines({"N0CALL", "2", " *", "*text", "*", "*", "*", "*", "x*", "*** end",
              "11", "FWD"}),
       "N0CALL", "FWD"},
      {"texts taken as they stand",
       lines({" n0call ", "2", "*", "4", "5", "6", "7", "*", "9",
              "  via DB0XYZ  "}),
       " n0call ", "  via DB0XYZ  "},
      {"empty forwarding text",
       lines({"N0CALL", "2", "*", "4", "5", "6", "7", "*", "9", ""}), "N0CALL",
       ""},
      {"forwarding text on the last line without a break",
       lines({"N0CALL", "2", "*", "4", "5", "6", "7", "*", "9"}) + "FWD",
       "N0CALL", "FWD"},
      {"a line of 300 characters counts as two lines",
       lines({"N0CALL", std::string(255, 'x') + "*rest", "4", "5", "6", "7",
              "*", "9", "FWD"}),
       "N0CALL", "FWD"},
      {"longest texts",
       lines({std::string(19, 'C'), "2", "*", "4", "5", "6", "7", "*", "9",
              std::string(79, 'F'), "more"}),
       std::string(19, 'C'), std::string(79, 'F')},
      {"0x1A ends the file after the forwarding text",
       lines({"N0CALL", "2", "*", "4", "5", "6", "7", "*", "9", "FWD"}) +
           "\x1A"
           "junk",
       "N0CALL", "FWD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dos::MemorySource cfg(c.cfg);
    StationSettings settings;
    std::string problem;
    ASSERT_TRUE(read_station_settings(cfg, settings, problem)) << problem;
    EXPECT_EQ(settings.bbs_sysop, c.sysop);
    EXPECT_EQ(settings.fwd_text, c.fwd_text);
  }
}

// Both limits are met from one character above: 20 and 80 are refused here, while 19 and 79 pass
// in the test before.
TEST(ReadStationSettings, RefusesShortFilesAndOverlongTexts) {
  struct Case {
    const char* what;
    std::string cfg;
  } cases[] = {
      {"empty file", ""},
      {"no marker lines", lines({"N0CALL", "2", "3", "4", "5", "6", "7"})},
      {"0x1A before the forwarding text",
       lines({"N0CALL", "2", "*", "4", "5", "6", "7", "*", "9"}) + "\x1A"
                                                                   "FWD\n"},
      {"callsign of 20 characters", lines({std::string(20, 'C'), "2", "*", "4",
                                           "5", "6", "7", "*", "9", "FWD"})},
      {"forwarding text of 80 characters",
       lines({"N0CALL", "2", "*", "4", "5", "6", "7", "*", "9",
              std::string(80, 'F')})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dos::MemorySource cfg(c.cfg);
    StationSettings settings;
    std::string problem;
    EXPECT_FALSE(read_station_settings(cfg, settings, problem));
    EXPECT_FALSE(problem.empty());
    // The reader stores neither text until both have passed, so a good callsign stays out too when
    // the forwarding text is refused.
    EXPECT_EQ(settings.bbs_sysop, "");
  }
}

using test::user_record;

// The count decides first: 0 and -1 give the empty text although a record is there. A first user
// without a home mailbox gives the full stop alone.
TEST(ReadSysopHomebbs, TakesTheFirstUserWhenThereIsOne) {
  struct Case {
    std::int16_t num_users;
    std::string usr;
    std::string homebbs;
  } cases[] = {
      {1, user_record("DB0XYZ.DEU.EU"), ".DB0XYZ.DEU.EU"},
      {2, user_record("") + user_record("OTHER"), "."},
      {0, user_record("DB0XYZ"), ""},
      {-1, user_record("DB0XYZ"), ""},
  };
  for (const Case& c : cases) {
    dos::MemorySource usr(c.usr);
    StationSettings settings;
    // The reader must clear this, or the cases without users would keep it.
    settings.bbs_sysop_homebbs = "stale";
    std::string problem;
    ASSERT_TRUE(read_sysop_homebbs(usr, c.num_users, settings, problem));
    EXPECT_EQ(settings.bbs_sysop_homebbs, c.homebbs);
  }
  // With no users the file is not read.
  dos::MemorySource empty(std::string_view{});
  StationSettings settings;
  std::string problem;
  EXPECT_TRUE(read_sysop_homebbs(empty, 0, settings, problem));
}

TEST(ReadSysopHomebbs, RefusesAShortFirstRecord) {
  const std::string short_record = user_record("DB0XYZ").substr(0, 69);
  dos::MemorySource usr(short_record);
  StationSettings settings;
  std::string problem;
  EXPECT_FALSE(read_sysop_homebbs(usr, 1, settings, problem));
  EXPECT_FALSE(problem.empty());
}

}  // namespace
}  // namespace mbx
