// Every kind of line mbxconv prints besides its progress, word for word as
// mbxconv(1) gives it, made from the values that name what, where and why.
#include "mbxconv/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "mbxconv/file_system.h"

namespace mbx {
namespace {

// Sets only the kind and the two names. Each case then adds the numbers, errno or detail its line
// needs, and whatever it leaves alone keeps Problem's defaults of 0 or empty.
Problem of(Problem::Kind kind, std::string path, std::string other = {}) {
  Problem problem;
  problem.kind = kind;
  problem.path = std::move(path);
  problem.other = std::move(other);
  return problem;
}

// Problems that need more than names are built first and then copied into the table, so they must
// be complete before it. The reasons for errno values are the system's own texts, so the expected
// lines hold only where the system words them this way.
TEST(MessageLine, SaysWhatWhereAndWhy) {
  using Kind = Problem::Kind;
  // Here |other| is the directory that holds the link, and |have| is a user id, not an amount.
  Problem linked_store = of(Kind::kLinkedStore, "pms", ".");
  linked_store.have = 1000;
  Problem linked_mail = of(Kind::kLinkedMail, "pms", "pms/mail");
  linked_mail.have = 1000;
  Problem owner = of(Kind::kOwner, "pms/mail/msg00002.txt");
  owner.detail = "its group, group 2000";
  // 65530 entries taken and 12 more needed make 65542, 6 over the limit of 65536. The line gives
  // all three numbers, each from its own field.
  Problem entries = of(Kind::kEntries, "pms", "pms/mail");
  entries.have = 65530;
  entries.most = 65536;
  entries.need = 12;
  // Free room in whole KB, rounded down; the need rounded up.
  Problem room = of(Kind::kRoom, "pms");
  // 9215 bytes free is one short of 9 KB and must print as 8 KB, while a need of 16385 bytes is
  // one over 16 KB and must print as 17 KB. Rounded this way, the line never makes the room look
  // larger or the need smaller than it is.
  room.have = 8 * 1024 + 1023;
  room.need = 16 * 1024 + 1;
  // Differs from |room| only in |other|: when that is empty the line says "its file system", and
  // when it is set the line names the directory whose file system is short.
  Problem mail_room = room;
  mail_room.other = "pms/mail";
  // |need| is what the whole store needs, not the share of the file in |other|. At exactly 2048
  // bytes it must print as 2 KB, so rounding up adds nothing to a whole number of KB.
  Problem share = of(Kind::kReservation, "pms", "pms/mail/rbxpms.r$$");
  share.need = 2048;
  share.error = EDQUOT;
  Problem thrown = of(Kind::kThrown, "pms");
  thrown.detail = "std::bad_alloc";
  // |need| holds a message number here, the first whose progress line is lost, and the empty path
  // does not appear in the line.
  Problem lost = of(Kind::kProgressLost, "");
  lost.error = ENOSPC;
  lost.need = 7;
  // |have| counts the records beyond the first, so 1 stands for two records in the index. The copy
  // below with 3 checks the plural.
  Problem again = of(Kind::kIndexedAgain, "");
  again.need = 8;
  again.have = 1;
  Problem agains = again;
  agains.have = 3;
  Problem usage = of(Kind::kUsage, "--bogus");
  usage.detail = "unknown argument";
  Problem out = of(Kind::kStandardOutput, "");
  out.error = EPIPE;

  struct Case {
    Problem problem;
    const char* line;
  } cases[] = {
      {cannot("open", "pms/rbxpms.idx", ENOENT),
       "error : cannot open 'pms/rbxpms.idx': No such file or directory"},
      {cannot("read", "pms/mail/msg00003.txt", kind_error(FileKind::kFifo)),
       "error : cannot read 'pms/mail/msg00003.txt': is a FIFO"},
      {cannot("open", "pms/rbxpms.i$$", kOtherNames),
       "error : cannot open 'pms/rbxpms.i$$': it has other names (hard "
       "links)"},
      {cannot("resume from", "pms/rbxpms.i$$",
              "record 2 does not match 'pms/rbxpms.idx'"),
       "error : cannot resume from 'pms/rbxpms.i$$': record 2 does not match "
       "'pms/rbxpms.idx'"},
      {cannot_rename("pms/rbxpms.s$$", "pms/rbxpms.sys", EIO),
       "error : cannot rename 'pms/rbxpms.s$$' to 'pms/rbxpms.sys': "
       "Input/output error"},
      {of(Kind::kBusy, "pms"),
       "error : cannot upgrade 'pms': another mbxconv is upgrading this "
       "store"},
      {of(Kind::kLocalLock, "pms", "pms/rbxpms.cfg"),
       "error : cannot upgrade 'pms': its file system cannot lock "
       "'pms/rbxpms.cfg' against other machines (mbxconv --local-lock "
       "upgrades it when no other machine uses the store)"},
      {linked_store,
       "error : cannot upgrade 'pms': it is a link to a directory owned by "
       "user 1000, not by the owner of '.'"},
      {linked_mail,
       "error : cannot upgrade 'pms': its mail directory 'pms/mail' is a "
       "link to a directory owned by user 1000, not by the store's owner"},
      {owner,
       "error : cannot keep its group, group 2000, of "
       "'pms/mail/msg00002.txt': run mbxconv as root or as the owner of the "
       "store"},
      {entries,
       "error : cannot upgrade 'pms': its directory 'pms/mail' takes 65530 "
       "of the 65536 entries its file system allows, and the upgrade needs "
       "12 more"},
      {room,
       "error : cannot upgrade 'pms': its file system has 8 KB free, the "
       "upgrade needs 17 KB"},
      {mail_room,
       "error : cannot upgrade 'pms': the file system of 'pms/mail' has 8 KB "
       "free, the upgrade needs 17 KB"},
      {share,
       "error : cannot upgrade 'pms': the upgrade needs 2 KB, and "
       "'pms/mail/rbxpms.r$$' cannot have its share: Disk quota exceeded"},
      {thrown, "error : cannot upgrade 'pms': std::bad_alloc"},
      {lost,
       "error : cannot write the progress lines: No space left on device; "
       "lines from message 7 on are lost"},
      {of(Kind::kUpgraded, "pms/rbxpms.sys"),
       "note : 'pms/rbxpms.sys' is already at version 1.42; nothing "
       "converted"},
      {again,
       "note : message 8 is indexed more than once (1 more record); its text "
       "was rewritten once"},
      {agains,
       "note : message 8 is indexed more than once (3 more records); its "
       "text was rewritten once"},
      {usage, "error : unknown argument '--bogus'"},
      {out, "error : cannot write standard output: Broken pipe"},
  };
  // EXPECT_EQ carries on after a mismatch, so one run shows every line that differs.
  for (const Case& c : cases) {
    EXPECT_EQ(message_line(c.problem), c.line);
  }
}

}  // namespace
}  // namespace mbx
