#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/default_ratio.h"
#include "common/host_user.h"
#include "common/member_record.h"
#include "common/numbers.h"
#include "common/old_member_list.h"
#include "common/text.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/files.h"
#include "rebuild/alignment.h"
#include "rebuild/old_list.h"
#include "rebuild/rebuild_run.h"
#include "rebuild/restore.h"
#include "screen/renderer.h"
#include "tests/rebuild/rebuild_fixture.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using namespace rebuild_testing;
using testing::InDirectory;
using testing::read_bytes;
using testing::ScratchDir;
using testing::write_bytes;

// With every user already at the right position nobody needs the old list, so even its line ending
// and leading blanks must survive, and no USERBACK.CHK may appear.
TEST(Rebuild, AlignedFileStaysAsItIs) {
  ScratchDir dir;
  const std::string members = member_file({member("ANN", 10, 3), member("BOB", 20, 4)});
  write_bytes(dir.file("SFUSERS.DAT"), host_file({{"ANN", 10}, {"BOB", 20}}));
  write_bytes(dir.file("VORNAXIL.DAT"), members);
  write_bytes(dir.file("VORNAXIL.OLD"), "  CAROL,1,2,3\n");  // LF only, left as it is
  RebuildSummary s;
  const TextScreen screen = run_in(dir, &s);
  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.DAT")), members);
  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.CHK")), kHeader);
  EXPECT_FALSE(testing::exists(dir.file("USERBACK.CHK")));
  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.OLD")), "  CAROL,1,2,3\n");  // never searched
  EXPECT_EQ(s.kept, 2u);

  const std::vector<std::string> closing = screen_text_lines(screen);
  EXPECT_EQ(closing, (std::vector<std::string>{
                         "Operation complete",
                         "Remember to Check VORNAXIL.CHK For Users Needing Special Checking!!",
                         "VORNAXIL.OLD now contains duplicates or old users that where purged!",
                         "USERBACK.CHK now contains restored users that should be checked!"}));
  // The line is centred on column 40: 18 characters give 40 - 18 / 2 = 31.
  EXPECT_EQ(screen.at(10, 31).character, 'O');
  EXPECT_EQ(screen.at(12, 5).character, 'R');
  EXPECT_EQ(screen.at(16, 8).character, 'U');  // 40 - 64 / 2
  EXPECT_FALSE(screen.cursor_visible);
}

TEST(Rebuild, MovedUsersAreCopiedDownAndTheTailIsTrimmed) {
  ScratchDir dir;
  // BOB was deleted from the host file; CAROL and DAVE moved down one position.
  write_bytes(dir.file("SFUSERS.DAT"), host_file({{"ANN", 1}, {"CAROL", 3}, {"DAVE", 4}}));
  write_bytes(dir.file("VORNAXIL.DAT"), member_file({member("ANN", 1, 1), member("BOB", 2, 2),
                                                     member("CAROL", 3, 3), member("DAVE", 4, 4)}));
  RebuildSummary s;
  run_in(dir, &s);
  const auto out = members_of(read_bytes(dir.file("VORNAXIL.DAT")));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], member("ANN", 1, 1));
  EXPECT_EQ(out[1], member("CAROL", 3, 3));
  EXPECT_EQ(out[2], member("DAVE", 4, 4));
  // Following the literal run: CAROL is copied from 3 to 2 over BOB, then DAVE from 4 to 3 over
  // CAROL's old place, and DAVE's old place 4 is cut off. All three displaced records are kept
  // aside, but those of CAROL and DAVE stand in the new file, so only BOB is listed.
  EXPECT_EQ(s.copied, 2u);
  // BOB's record was overwritten while it stood nowhere else: it is kept in the list.
  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.OLD")), old_member_line(member("BOB", 2, 2)) + "\r\n");
  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.CHK")), kHeader);
}

// The names must match whole: JOHN SMITHERS begins with the searched name and must stay in the
// list. In the deciding line the 5 is the last field with no comma after it, so it counts as
// absent and the ratio comes from RATIO=7.
TEST(Rebuild, RestoresFromTheOldListAndListsTheRestore) {
  ScratchDir dir;
  write_bytes(dir.file("SFUSERS.DAT"), host_file({{"ANN", 1}, {"JOHN SMITH", 30}}));
  write_bytes(dir.file("VORNAXIL.DAT"), member_file({member("ANN", 1, 1)}));
  write_bytes(dir.file("VORNAXIL.CFG"), "RATIO=7\r\n");
  write_bytes(dir.file("VORNAXIL.OLD"),
              "   JOHN SMITHERS,5,1,2\r\n"
              "  JOHN SMITH,40,2,9,20260101,12,90000003,99,xyz,77,R,250\r\n"
              "JOHN SMITH                    ,41,,5\r\n");
  run_in(dir, nullptr);
  const auto out = members_of(read_bytes(dir.file("VORNAXIL.DAT")));
  ASSERT_EQ(out.size(), 2u);
  // Both JOHN SMITH lines are restored in turn; the second decides: name and level, then
  // defaults (status 0, RATIO, expiry level 90,000,000, blanks, "N", -1).
  MemberRecord want;
  want.name = fixed_field("JOHN SMITH", 30);
  want.security_level = 41;
  want.verification_status = 0;
  want.ratio = 7;
  want.expire_date = 0;
  want.expiry_level = kExpiryOffset;
  want.expiry_status = 0;
  want.slot_marker = "  ";
  want.reserved = "   ";
  want.bank_end_mark = 0;
  want.account_mode = "N";
  want.bank_size = -1;
  EXPECT_EQ(out[1], want);
  EXPECT_EQ(read_bytes(dir.file("USERBACK.CHK")),
            restored_line("JOHN SMITH") + restored_line("JOHN SMITH"));
  // The other line stays, without its leading blanks.
  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.OLD")), "JOHN SMITHERS,5,1,2\r\n");
  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.CHK")), kHeader);
}

// Names are compared with their case and leading blanks, so neither "ann" nor " BOB" may take the
// record of ANN or BOB. Both levels have a line in the table, so the configured 2.5 decides
// neither ratio. CAROL's slot is marked "00" and her host level is -5, yet her record must come
// through unchanged because it stands at her own position.
TEST(Rebuild, UserFoundNowhereGetsTheDefaultRecord) {
  ScratchDir dir;
  write_bytes(dir.file("SFUSERS.DAT"),
              host_file({{"ANN", 1}, {"ann", 20}, {" BOB", 30}, {"CAROL", -5}}));
  write_bytes(dir.file("VORNAXIL.DAT"),
              member_file({member("ANN", 1, 1), member("ANN", 1, 1), member("BOB", 9, 9),
                           member("CAROL", 1, 1, "00")}));
  write_bytes(dir.file("VORNAXIL.CFG"), "ratio = 2.5 ; a remark\r\n");
  write_bytes(dir.file("VORNAXIL.DFT"), "20,6\r\n30,8\r\n30,9\r\n");
  RebuildSummary s;
  run_in(dir, &s);
  EXPECT_EQ(s.defaulted, 2u);  // "ann" and " BOB"; CAROL stands at her own position
  const auto out = members_of(read_bytes(dir.file("VORNAXIL.DAT")));
  ASSERT_EQ(out.size(), 4u);
  HostUser ann{fixed_field("ann", 30), "ann", 20};
  HostUser bob{fixed_field(" BOB", 30), " BOB", 30};
  EXPECT_EQ(out[1], rebuild_default_record(ann, 6));
  EXPECT_EQ(out[2], rebuild_default_record(bob, 9));  // the last line for a level wins
  EXPECT_EQ(out[1].expiry_level, 0);
  EXPECT_EQ(out[1].slot_marker, "99");
  EXPECT_EQ(out[3], member("CAROL", 1, 1, "00"));
  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.CHK")), kHeader + "[ ] ann\r\n[ ]  BOB\r\n");
}

// The member file has one record for two users. An implementation that reads position 2 as zero
// bytes without checking the length would take it for this user's record and leave out both the
// default and the not-found line.
TEST(Rebuild, PositionPastTheEndMatchesNobodyEvenANameOfZeroBytes) {
  ScratchDir dir;
  const std::string zeros(30, '\0');
  write_bytes(dir.file("SFUSERS.DAT"), host_file({{"ANN", 1}, {zeros, 7}}));
  write_bytes(dir.file("VORNAXIL.DAT"), member_file({member("ANN", 1, 1)}));
  RebuildSummary s;
  run_in(dir, &s);
  const auto out = members_of(read_bytes(dir.file("VORNAXIL.DAT")));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].security_level, 7);
  EXPECT_EQ(out[1].slot_marker, "99");
  EXPECT_EQ(s.defaulted, 1u);
  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.CHK")), kHeader + "[ ] " + zeros + "\r\n");
}

// 2.5 lies exactly between two whole numbers and goes to the even one, 2, where ordinary rounding
// would give 3. The run starts without VORNAXIL.DFT and must leave one behind.
TEST(Rebuild, DefaultRatioIsRoundedHalfEvenWithoutATableLine) {
  ScratchDir dir;
  write_bytes(dir.file("SFUSERS.DAT"), host_file({{"A", 1}, {"B", 2}}));
  write_bytes(dir.file("VORNAXIL.CFG"), "RATIO=2.5\r\n");
  run_in(dir, nullptr);
  const auto out = members_of(read_bytes(dir.file("VORNAXIL.DAT")));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].ratio, 2);
  EXPECT_TRUE(testing::exists(dir.file("VORNAXIL.DFT")));
}

// The third case is one record and 314 bytes, which is still short of a second whole record. The
// run must stop before it creates a member file, but the check file, the old list and the settings
// file are there afterwards.
TEST(Rebuild, FewerThanTwoHostRecordsTouchesNothing) {
  for (const std::string& host :
       {std::string(), host_record("ANN", 1), host_record("ANN", 1) + std::string(314, 'x')}) {
    ScratchDir dir;
    if (!host.empty()) write_bytes(dir.file("SFUSERS.DAT"), host);
    RebuildSummary s;
    const TextScreen screen = run_in(dir, &s);
    EXPECT_TRUE(s.no_users);
    EXPECT_FALSE(testing::exists(dir.file("VORNAXIL.DAT")));
    EXPECT_EQ(read_bytes(dir.file("VORNAXIL.CHK")), kHeader);
    EXPECT_TRUE(testing::exists(dir.file("VORNAXIL.OLD")));
    EXPECT_TRUE(testing::exists(dir.file("VORNAXIL.CFG")));
    EXPECT_EQ(
        screen_text_lines(screen),
        (std::vector<std::string>{"FILE: SFUSERS.DAT -=> No Users Or File Not Found",
                                  "Please copy SFUSERS.DAT to This directory and try again!"}));
    EXPECT_EQ(screen.at(13, 8).character, 'F');
    EXPECT_EQ(screen.at(15, 5).character, 'P');
  }
}

// For three users the literal run copies USER 2 to position 1, which displaces USER 0; USER 1
// stays; at position 3 USER 0 is found only among the kept records. Both even and odd counts are
// tried because an odd one has a middle record that does not move.
TEST(Rebuild, ReversedHostFileLeavesEveryMemberTheirOwnRecord) {
  for (int users : {2, 3, 8, 9}) {
    ScratchDir dir;
    std::vector<MemberRecord> records;
    std::vector<std::pair<std::string, std::int16_t>> host;
    for (int i = 0; i < users; ++i) {
      MemberRecord r = member("USER " + std::to_string(i), static_cast<std::int16_t>(i + 1),
                              static_cast<std::int16_t>(i + 2));
      // Balance and date differ from user to user, so a record given to the wrong member shows up
      // even beyond its name and level.
      r.bank_size = 100.5 * i;
      r.expire_date = 20260000 + i;
      records.push_back(r);
    }
    for (int i = users - 1; i >= 0; --i)
      host.emplace_back("USER " + std::to_string(i), static_cast<std::int16_t>(i + 1));
    write_bytes(dir.file("SFUSERS.DAT"), host_file(host));
    write_bytes(dir.file("VORNAXIL.DAT"), member_file(records));
    RebuildSummary s;
    run_in(dir, &s);
    EXPECT_EQ(s.defaulted, 0u);
    const auto out = members_of(read_bytes(dir.file("VORNAXIL.DAT")));
    ASSERT_EQ(out.size(), static_cast<std::size_t>(users));
    for (int n = 0; n < users; ++n) EXPECT_EQ(out[n], records[users - 1 - n]) << users << " " << n;
    EXPECT_EQ(read_bytes(dir.file("VORNAXIL.OLD")), "");  // each kept line was taken back
  }
}

// A run stopped at any of its rewrites (here: an error just before the file is moved into
// place) never loses a member: each stands in the member file or the old-member list.
TEST(Rebuild, InterruptedRunLosesNoMember) {
  // GONE left the host's file: the run keeps its record only in the list.
  const std::vector<std::string> names = {"GONE", "A", "B", "C", "D", "E"};
  for (int stop_at = 1; stop_at <= 3; ++stop_at) {
    SCOPED_TRACE("stopped at rewrite " + std::to_string(stop_at));
    ScratchDir dir;
    std::vector<MemberRecord> records;
    for (const std::string& n : names) records.push_back(member(n, 1, 1));
    write_bytes(dir.file("SFUSERS.DAT"),
                host_file({{"E", 1}, {"D", 1}, {"C", 1}, {"B", 1}, {"A", 1}, {"OLDIE", 1}}));
    const std::string members = member_file(records);
    write_bytes(dir.file("VORNAXIL.DAT"), members);
    const std::string old = "OLDIE,1,0,3\r\n";
    write_bytes(dir.file("VORNAXIL.OLD"), old);

    int rewrites = 0;
    // The hook throws at the chosen rewrite, so the rewrites before it are complete and that one
    // has not taken effect. The expected throw also shows that the run makes at least three
    // rewrites; with fewer, the last round would fail.
    set_rewrite_hook_for_testing([&](const std::string&) {
      if (++rewrites == stop_at) throw FatalError("rename", "test", "stopped");
    });
    EXPECT_THROW(run_in(dir, nullptr), FatalError);
    set_rewrite_hook_for_testing({});

    // Names are gathered from both files, since a member may stand in either or in both at the
    // moment of the stop. A duplicate is acceptable here; only a name missing from both is a loss.
    std::set<std::string> present;
    for (const MemberRecord& r : members_of(read_bytes(dir.file("VORNAXIL.DAT"))))
      if (r.holds_member()) present.insert(trim_right(r.name));
    for (const std::string& line : split_lines(read_bytes(dir.file("VORNAXIL.OLD"))))
      present.insert(old_member_name(trim_left(line)));
    for (const char* n : {"GONE", "A", "B", "C", "D", "E", "OLDIE"})
      EXPECT_TRUE(present.contains(n)) << n;
    // Stopped at the first rewrite, nothing has been replaced yet, so both files must still hold
    // their old bytes.
    if (stop_at == 1) {
      EXPECT_EQ(read_bytes(dir.file("VORNAXIL.DAT")), members);
      EXPECT_EQ(read_bytes(dir.file("VORNAXIL.OLD")), old);
    }
  }
}

TEST(Rebuild, ProgressFigureAndBar) {
  struct Case {
    std::uint64_t n;
    double total;
    std::string figure;
    int blocks;
  };
  const Case cases[] = {
      {1, 3, " 33% ", 16}, {2, 3, " 66% ", 33}, {3, 3, " 100% ", 50}, {1, 2.5, " 40% ", 20}};
  for (const Case& c : cases) {
    TextScreen screen;
    WindowKit kit(screen);
    show_progress(kit, c.n, c.total);
    std::string figure;
    for (std::size_t i = 0; i < c.figure.size(); ++i)
      figure += static_cast<char>(screen.at(20, 48 + static_cast<int>(i)).character);
    EXPECT_EQ(figure, c.figure);
    for (int i = 0; i < c.blocks; ++i) ASSERT_EQ(screen.at(21, 17 + i), (Cell{219, 12}));
    EXPECT_EQ(screen.at(21, 17 + c.blocks), (Cell{176, 147}));
  }
}

// state() is the number of lines the last search read, or -1 if it read none. In the second list
// three lines are read and two taken, so the state is 3 and not 1. A line added after the last
// search keeps its leading blank in final_lines, because only a search strips it.
TEST(OldList, EmptyListIsSearchedOnceAndAddedLinesStillCount) {
  OldList list({});
  EXPECT_TRUE(list.searched_now());
  EXPECT_TRUE(list.take("ANN").empty());
  EXPECT_EQ(list.state(), -1);
  EXPECT_FALSE(list.searched_now());
  list.add("BOB,1");
  EXPECT_TRUE(list.searched_now());
  EXPECT_EQ(list.take("BOB"), (std::vector<std::string>{"BOB,1"}));
  EXPECT_EQ(list.state(), 1);

  OldList two({" A,1", "B,2", "  A,3"});
  EXPECT_EQ(two.take("A"), (std::vector<std::string>{"A,1", "A,3"}));
  EXPECT_EQ(two.state(), 3);
  two.add(" C,4");
  EXPECT_EQ(two.final_lines(), (std::vector<std::string>{"B,2", " C,4"}));
}

// A field counts only if a comma follows it. In "ANN, 5,,9" the 9 is therefore absent and the
// ratio is 3.6 rounded to 4, and "ANN,letters" takes the host's level 55. With a comma after it,
// "letters" is present and reads as 0. A present fraction is rounded half to even, so 2.5 gives
// level 2.
TEST(Restore, LineFormsAndDefaults) {
  const HostUser user{fixed_field("HOST NAME", 30), "HOST NAME", 55};
  struct Case {
    std::string line;
    std::string name;
    std::int16_t level;
    std::int16_t ratio;
    double expiry_level;
    double bank_size;
  };
  const Case cases[] = {
      {"ANN,12,1,3,0,10,90000001,99,   ,0,N,-1", "ANN", 12, 3, kExpiryOffset + 10, -1},
      {"ANN, 5,,9", "ANN", 5, 4, kExpiryOffset, -1},
      {"ANN,2.5,1,3.5,0,0,0,99,r,0,Y,5000,junk", "ANN", 2, 4, kExpiryOffset, 5000},
      {"ANN,letters", "ANN", 55, 4, kExpiryOffset, -1},  // the last field alone is absent
      {"ANN,letters,", "ANN", 0, 4, kExpiryOffset, -1},
      {"NO COMMA AT ALL", "HOST NAME", 55, 4, kExpiryOffset, -1},
      {std::string(40, 'L') + ",1", std::string(30, 'L'), 55, 4, kExpiryOffset, -1},
  };
  for (const Case& c : cases) {
    // The record starts with another person's values, so a field that the restore fails to set
    // shows up as 99 or as a wrong name.
    MemberRecord r = member("SOMEONE ELSE", 99, 99);
    restore_member_from_old_line(c.line, user, 3.6, r);
    EXPECT_EQ(r.name, fixed_field(c.name, 30)) << c.line;
    EXPECT_EQ(r.security_level, c.level) << c.line;
    EXPECT_EQ(r.ratio, c.ratio) << c.line;
    EXPECT_EQ(r.expiry_level, c.expiry_level) << c.line;
    EXPECT_EQ(r.bank_size, c.bank_size) << c.line;
    const std::string listed = restored_list_line(r);
    // "[ ] " and the 30-character name take 34 characters, which puts the dash at index 34 and
    // makes 35 before the text. The width holds for short and cut names alike.
    EXPECT_EQ(listed.size(), 35u + std::string("Restored To VORNAXIL.DAT, Please Check").size());
    EXPECT_EQ(listed.substr(34, 1), "-");
  }
}

// The count ends the name, and the searched name then loses its trailing blanks: "AB  " has a
// count of 4 and is searched as "AB". A count above 30 is treated as 30, so the filler characters
// become part of the name.
TEST(HostUser, CountedNameAndLevel) {
  EXPECT_EQ(
      host_user_from_record(reinterpret_cast<const unsigned char*>(host_record("ANN", -3).data()))
          .searched_name,
      "ANN");
  std::string r = host_record("X", 300);
  r[0] = 40;  // more than 30: all 30 characters
  const HostUser u = host_user_from_record(reinterpret_cast<const unsigned char*>(r.data()));
  EXPECT_EQ(u.name_field, "X" + std::string(29, 'z'));
  EXPECT_EQ(u.security_level, 300);
  std::string spaces = host_record("AB  ", 1);
  EXPECT_EQ(
      host_user_from_record(reinterpret_cast<const unsigned char*>(spaces.data())).searched_name,
      "AB");
}

}  // namespace
}  // namespace quorvane
