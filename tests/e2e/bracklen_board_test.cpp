// build/bin/bracklen on scratch boards: values the door cannot use, messages, names, code page
// 437, and what a sysop of a large board expects (dry runs, the change log and undo, filters).
#include "tests/e2e/bracklen_board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/member_record.h"
#include "platform/error.h"
#include "platform/lock.h"
#include "tests/support/test_support.h"

namespace quorvane::e2e {
namespace {

using bracklen_testing::bracklen;
using bracklen_testing::BracklenBoard;
using bracklen_testing::lines_in;
using bracklen_testing::record_bytes;

// ---- values the door cannot use ----

TEST_F(BracklenBoard, SetRefusesValuesTheDoorCannotUseAndWarnsOfTheLevel) {
  MemberRecord no_expiry_values = new_member_record("EVE", 10, 3);
  no_expiry_values.expiry_level = 0;
  no_expiry_values.expiry_status = 0;
  write_members({new_member_record("ANN LEE", 10, 3), emptied_record(), no_expiry_values});
  const std::string before = members();
  const struct {
    std::vector<std::string> args;
    const char* names;
  } refused[] = {
      {{"set", "ANN LEE", "ratio=-4"}, "ratio -4"},
      {{"set", "ANN LEE", "mode=Y"}, "no bank size"},
      {{"set", "ANN LEE", "level=10.5"}, "not a whole number"},
      {{"set", "EVE", "expire=2027-01-01"}, "expiry level 0 holds no level"},
      {{"set", "#2", "level=5"}, "holds no member"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(run(c.args), 1) << c.names;
    EXPECT_NE(output.find(c.names), std::string::npos) << output;
    EXPECT_EQ(lines_in(output), 1) << output;
  }
  EXPECT_EQ(members(), before);

  // An edit of an export is held to the same rule.
  ASSERT_EQ(run({"export"}), 0);
  std::string csv = output;
  csv.replace(csv.find(",10,0,3,"), 8, ",10,0,-4,");
  testing::write_bytes(dir.file("bad.csv"), csv);
  EXPECT_EQ(run({"import", "bad.csv"}), 1);
  EXPECT_NE(output.find("ratio -4 is no ratio"), std::string::npos) << output;
  EXPECT_EQ(members(), before);

  ASSERT_EQ(run({"set", "ANN LEE", "level=30"}), 0);
  EXPECT_NE(output.find("the member's next call sets the level from the host's"), std::string::npos)
      << output;
  EXPECT_NE(output.find("expire=2026-12-22 expire-level=N"), std::string::npos) << output;
}

// An expire date alone leaves the expiry level 0: on that day the member would drop to level 0.
TEST_F(BracklenBoard, SetWarnsOfAnExpireDateWhoseExpiryLevelIsZero) {
  const struct {
    std::vector<std::string> args;
    bool warns;
  } cases[] = {
      {{"set", "ANN LEE", "expire=2027-06-30"}, true},
      {{"set", "ANN LEE", "level=30", "expire=2027-06-30"}, true},
      {{"set", "ANN LEE", "expire=2027-06-30", "expire-level=30", "expire-status=1"}, false},
      {{"set", "ANN LEE", "expire=never"}, false},
      {{"set", "BOB", "ratio=4"}, false},  // his date was set before: not this command's doing
  };
  for (const auto& c : cases) {
    ASSERT_EQ(run(c.args), 0) << output;
    const bool warned = output.find("on 2027-06-30 the member drops to level 0 (expiry level 0)") !=
                        std::string::npos;
    EXPECT_EQ(warned, c.warns) << c.args.back() << ": " << output;
    if (c.warns) {
      EXPECT_NE(output.find("expire-level=N"), std::string::npos) << output;
    }
  }
  // The warning does not stop the write: the date is set.
  ASSERT_EQ(run({"set", "ANN LEE", "expire=2027-06-30"}), 0);
  ASSERT_EQ(run({"show", "ANN LEE"}), 0);
  EXPECT_NE(output.find("2027-06-30"), std::string::npos) << output;
}

TEST_F(BracklenBoard, CheckReportsWhatTheDoorHandlesBadly) {
  MemberRecord no_text = new_member_record("NO TEXT", 10, 3);
  no_text.verification_status = 7;
  MemberRecord negative = new_member_record("NEGATIVE", 10, -4);
  negative.verification_status = 1;
  MemberRecord no_bank = new_member_record("NO BANK", 10, 3);
  no_bank.verification_status = 1;
  no_bank.account_mode = "Y";
  MemberRecord month13 = new_member_record("MONTH13", 10, 3);
  month13.verification_status = 1;
  month13.expire_date = 20261301;
  write_members({no_text, negative, no_bank, month13});
  EXPECT_EQ(run({"check"}), 1);
  EXPECT_EQ(output,
            "#2 \"NEGATIVE\": ratio -4 is no ratio (0 for the board's RATIO, 1 or more, or none)\n"
            "#3 \"NO BANK\": account mode Y (download bank) with no bank size; set bank=KB\n"
            "#4 \"MONTH13\": expire date 20261301 is no date (YYYYMMDD)\n"
            "note: verification status 7 has no TYPE07 text in VORNAXIL.CFG (1 member)\n");
  // A status the configuration names no text for is a note about the configuration, said
  // once however many members have it; alone it is no problem of the board's.
  std::vector<MemberRecord> board;
  for (const char* name : {"A", "B", "C"}) {
    board.push_back(new_member_record(name, 10, 3));
    board.back().verification_status = 7;
  }
  board.push_back(new_member_record("D", 10, 3));
  write_members(board);
  EXPECT_EQ(run({"check"}), 0) << output;
  EXPECT_EQ(output,
            "note: verification status 7 has no TYPE07 text in VORNAXIL.CFG (3 members)\n"
            "no problems found\n");
  std::remove(dir.file("VORNAXIL.DAT").c_str());
  EXPECT_EQ(run({"check"}), 2) << output;  // could not check
}

// ---- messages ----

TEST_F(BracklenBoard, BadWordsAreNamedInShortLines) {
  const struct {
    std::vector<std::string> args;
    const char* named;
    int status;  // 2: a usage error
  } cases[] = {
      {{"list", "--expiring", "-1"}, "\"-1\"", 1},
      {{"list", "--expiring", std::string(400, '9')}, "expiring", 1},
      {{"--versio"}, "\"--versio\"", 2},
      {{"help"}, "\"help\"", 2},
      {{"list", "--sort", "colour"}, "\"colour\"", 1},
      {{"set", "--where", "colour=red", "level=1"}, "\"colour=red\"", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.args), c.status) << c.named;
    EXPECT_EQ(lines_in(output), 1) << output;
    EXPECT_LT(output.size(), 200u) << output;
    EXPECT_NE(output.find(c.named), std::string::npos) << output;
  }
}

TEST_F(BracklenBoard, AWaitForAHeldFileSaysSoAndEndsAtTheLimit) {
  FileLock rebuild(dir.file("VORNAXIL.DAT"));  // REBUILD holds it for its whole run
  EXPECT_EQ(run({"--wait", "1.5", "list"}), 2);
  EXPECT_NE(output.find("bracklen: waiting for VORNAXIL.DAT (in use by another program)\n"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("gave up waiting for VORNAXIL.DAT"), std::string::npos) << output;
  EXPECT_EQ(run({"set", "--wait", "0", "ANN LEE", "level=11"}), 2) << output;
}

TEST_F(BracklenBoard, CheckHoldsTheMemberFileWhileItReadsTheOldMemberList) {
  testing::write_bytes(dir.file("VORNAXIL.OLD"), "");
  std::optional<FileLock> old_list(std::in_place, dir.file("VORNAXIL.OLD"));
  std::string check_output;
  std::thread check([&] {
    std::vector<std::string> env = testing::faked_clock("2026-12-22 10:00:00");
    testing::run(dir.path(), {bracklen(), "check"}, env, "", check_output);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // A call that would archive a member now cannot take the member file: check holds it.
  LockWait brief;
  brief.notice = std::chrono::milliseconds(0);
  brief.limit = std::chrono::milliseconds(300);
  EXPECT_THROW(FileLock(dir.file("VORNAXIL.DAT"), brief), FatalError);
  old_list.reset();
  check.join();
  EXPECT_EQ(check_output, "no problems found\n");
}

// ---- names ----

TEST_F(BracklenBoard, NamesLongerThanTheFieldAndNamesStartingWithAHash) {
  const std::string long_name = "MAXIMILIAN ALEXANDER VON WESTPHALEN";  // 35 characters
  write_members({new_member_record(long_name, 10, 3), new_member_record("#1 FAN", 10, 3)});
  ASSERT_EQ(run({"show", long_name}), 0) << output;
  EXPECT_NE(output.find("record               1"), std::string::npos) << output;
  ASSERT_EQ(run({"show", "#1 FAN"}), 0) << output;
  EXPECT_NE(output.find("record               2"), std::string::npos) << output;
  ASSERT_EQ(run({"show", "#2"}), 0) << output;  // a number is still a record number
  EXPECT_NE(output.find("#1 FAN"), std::string::npos) << output;
}

// ---- code page 437 ----

TEST_F(BracklenBoard, TypedTextIsStoredAsCodePage437) {
  write_members({new_member_record("JOS\x90", 10, 3)});  // JOSÉ
  testing::write_bytes(dir.file("NEWS.ZIP"), "zip");
  ASSERT_EQ(run({"show", "JOS\xC3\x89"}), 0) << output;  // typed in UTF-8
  ASSERT_EQ(run({"show", "jos\xC3\xA9"}), 0) << output;  // any case, by the code page
  ASSERT_EQ(run({"queue", "JOS\xC3\x89", "NEWS.ZIP", "CAF\xC3\x89 au lait"}), 0) << output;
  EXPECT_EQ(file("VORNAXIL.SND"), "JOS\x90|" + dir.file("NEWS.ZIP") + "|CAF\x90 au lait|N|\r\n");
  EXPECT_EQ(run({"remove-credit", "JOS\xC3\x89", "1", "5", "\xE2\x82\xAC 5"}), 1);  // the euro
  EXPECT_NE(output.find("U+20AC"), std::string::npos) << output;
  EXPECT_EQ(lines_in(output), 1);
  ASSERT_EQ(run({"--raw", "show", "JOS\x90"}), 0) << output;  // bytes for scripts
  EXPECT_NE(output.find("JOS\\x90"), std::string::npos) << output;
}

// ---- what a sysop of a large board expects ----

TEST_F(BracklenBoard, DryRunsShowTheChangeAndWriteNothing) {
  testing::write_bytes(dir.file("NEWS.ZIP"), "zip");
  testing::write_bytes(dir.file("VORNAXIL.SND"), "BOB|/x.zip|x|N|\r\n");
  testing::write_bytes(dir.file("VORNAXIL.RMV"), "BOB:1:5:\r\n");
  ASSERT_EQ(run({"export"}), 0);
  std::string csv = output;
  csv.replace(csv.find(",10,1,3,"), 8, ",12,1,3,");
  testing::write_bytes(dir.file("edited.csv"), csv);
  const std::string dat = members(), snd = file("VORNAXIL.SND"), rmv = file("VORNAXIL.RMV");
  const struct {
    std::vector<std::string> args;
    const char* shows;
  } cases[] = {
      {{"set", "--dry-run", "ANN LEE", "level=20"}, "security_level 10 -> 20"},
      {{"set", "--where", "level=20", "ratio=7", "--dry-run"}, "#4 \"CY\": ratio 3 -> 7"},
      {{"queue", "--dry-run", "ANN LEE", "NEWS.ZIP", "news"}, "VORNAXIL.SND: + ANN LEE|"},
      {{"queue", "--dry-run", "--cancel", "BOB"}, "VORNAXIL.SND: - BOB|/x.zip|x|N|"},
      {{"remove-credit", "--dry-run", "BOB", "1", "5"}, "VORNAXIL.RMV: + BOB:1:5:"},
      {{"remove-credit", "--dry-run", "--cancel", "--all"}, "VORNAXIL.RMV: - BOB:1:5:"},
      {{"import", "--dry-run", "edited.csv"}, "security_level 10 -> 12"},
      {{"import", "--dry-run", "--replace", "--force", "edited.csv"}, "would replace"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(run(c.args), 0) << output;
    EXPECT_NE(output.find(c.shows), std::string::npos) << output;
    EXPECT_NE(output.find("dry run: nothing written"), std::string::npos) << output;
  }
  EXPECT_EQ(members(), dat);
  EXPECT_EQ(file("VORNAXIL.SND"), snd);
  EXPECT_EQ(file("VORNAXIL.RMV"), rmv);
  EXPECT_FALSE(testing::exists(dir.file("VORNAXIL.LOG")));
  EXPECT_EQ(run({"undo", "--dry-run"}), 1);  // nothing logged, nothing to undo
}

TEST_F(BracklenBoard, EveryChangeIsLoggedAndUndoPutsTheLastBack) {
  const std::string original = members();
  testing::write_bytes(dir.file("NEWS.ZIP"), "zip");
  ASSERT_EQ(run({"set", "#1", "level=40", "ratio=none"}), 0) << output;
  ASSERT_EQ(run({"queue", "BOB", "NEWS.ZIP", "news"}), 0) << output;
  const std::string log = file("VORNAXIL.LOG");
  EXPECT_NE(log.find("\t2026-12-22 10:00:00\t"), std::string::npos) << log;
  // Each line names the record, its name and slot marker, and ends in its checksum.
  const std::string ann = "\tVORNAXIL.DAT\t#1\tANN LEE" + std::string(23, ' ') + "\t99\t";
  EXPECT_NE(log.find("\tset #1 level=40 ratio=none" + ann + "security_level\t10\t40\t"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(ann + "ratio\t3\t999\t"), std::string::npos) << log;

  ASSERT_EQ(run({"undo"}), 0) << output;  // the queue entry
  EXPECT_EQ(file("VORNAXIL.SND"), "");
  ASSERT_EQ(run({"undo"}), 0) << output;  // both fields of the set
  EXPECT_NE(output.find("security_level 40 -> 10"), std::string::npos) << output;
  EXPECT_EQ(members(), original);
  EXPECT_EQ(run({"undo"}), 1);  // undos are not undone
  EXPECT_NE(output.find("nothing to undo"), std::string::npos) << output;

  // A value that changed again since (a call) is not overwritten without --force.
  ASSERT_EQ(run({"set", "BOB", "level=25"}), 0);
  ASSERT_EQ(run({"set", "BOB", "level=26"}), 0);
  ASSERT_EQ(run({"undo"}), 0);
  ASSERT_EQ(run({"set", "--where", "name=bob", "ratio=4"}), 0);  // now BOB 25, ratio 4
  std::string bytes = members();
  bytes[kMemberRecordLength + 34] = 9;  // a call changed the ratio again
  testing::write_bytes(dir.file("VORNAXIL.DAT"), bytes);
  EXPECT_EQ(run({"undo"}), 1);
  EXPECT_NE(output.find("ratio is now 9, not 4"), std::string::npos) << output;
  EXPECT_EQ(members(), bytes);
  ASSERT_EQ(run({"undo", "--force"}), 0) << output;
  EXPECT_EQ(members()[kMemberRecordLength + 34], static_cast<char>(999 & 0xFF));
}

TEST_F(BracklenBoard, ListFiltersAndSorts) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> numbers;  // the records listed, in order
  } cases[] = {
      {{"list", "--name", "an"}, {"1"}},
      {{"list", "--name", "Y"}, {"4"}},
      {{"list", "--status", "0"}, {"2"}},
      {{"list", "--mode", "y"}, {"4"}},
      {{"list", "--ratio", "none"}, {"2"}},
      {{"list", "--level", "15..20"}, {"2", "4"}},
      {{"list", "--level", "..10"}, {"1"}},
      {{"list", "--where", "level=20", "--where", "ratio=3"}, {"4"}},
      {{"list", "--all"}, {"1", "2", "3", "4"}},
      {{"list", "--sort", "name", "--reverse"}, {"4", "2", "1"}},
      {{"list", "--sort", "expire"}, {"2", "1", "4"}},
      {{"list", "--sort", "level", "--reverse"}, {"4", "2", "1"}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(run(c.args), 0) << output;
    std::vector<std::string> numbers;
    for (std::size_t at = output.find('\n'); at + 1 < output.size(); at = output.find('\n', at + 1))
      numbers.push_back(output.substr(at + 1, output.find('\t', at + 1) - at - 1));
    EXPECT_EQ(numbers, c.numbers) << c.args[1] << " " << output;
  }
}

TEST_F(BracklenBoard, SetWhereChangesEveryMatchingMemberAtOnce) {
  ASSERT_EQ(run({"set", "--where", "level=20", "--where", "status=1", "ratio=6"}), 0) << output;
  EXPECT_NE(output.find("1 members matched, 1 changed"), std::string::npos) << output;
  ASSERT_EQ(run({"set", "--where", "level=10..20", "expire=2027-01-31"}), 0) << output;
  EXPECT_NE(output.find("3 members matched, 3 changed"), std::string::npos) << output;
  ASSERT_EQ(run({"list", "--expiring", "40"}), 0);
  EXPECT_EQ(lines_in(output), 4) << output;  // the header and 1, 2, 4; not the empty slot
  ASSERT_EQ(run({"show", "CY"}), 0);
  EXPECT_NE(output.find("6 To 1"), std::string::npos) << output;
  // One refused record refuses the batch.
  const std::string before = members();
  EXPECT_EQ(run({"set", "--where", "level=10..20", "mode=Y"}), 1);
  EXPECT_EQ(members(), before);
}

TEST_F(BracklenBoard, ListFileEntriesAreListedAndCancelled) {
  testing::write_bytes(dir.file("VORNAXIL.SND"),
                       "BOB|/a.zip|a|N|\r\nANN LEE|/b.zip|b|Y|\r\nbob|/c.zip|c|N|\r\n");
  testing::write_bytes(dir.file("VORNAXIL.RMV"), "BOB:1:5:\r\nANN LEE:2:10:bad\r\n");
  ASSERT_EQ(run({"queue", "--list", "bob"}), 0) << output;
  EXPECT_EQ(output,
            "LINE\tNAME\tPATH\tDESCRIPTION\tDELETE\n1\tBOB\t/a.zip\ta\tN\n3\tbob\t/c.zip\tc\tN\n");
  ASSERT_EQ(run({"remove-credit", "--list"}), 0) << output;
  EXPECT_EQ(output, "LINE\tNAME\tFILES\tKB\tNOTE\n1\tBOB\t1\t5\t\n2\tANN LEE\t2\t10\tbad\n");

  ASSERT_EQ(run({"queue", "--cancel", "BOB", "/c.zip"}), 0) << output;
  EXPECT_EQ(file("VORNAXIL.SND"), "BOB|/a.zip|a|N|\r\nANN LEE|/b.zip|b|Y|\r\n");
  ASSERT_EQ(run({"queue", "--cancel", "BOB"}), 0) << output;
  EXPECT_EQ(file("VORNAXIL.SND"), "ANN LEE|/b.zip|b|Y|\r\n");
  ASSERT_EQ(run({"remove-credit", "--cancel", "ann lee"}), 0) << output;
  EXPECT_EQ(file("VORNAXIL.RMV"), "BOB:1:5:\r\n");
  ASSERT_EQ(run({"queue", "--cancel", "--all"}), 0) << output;
  EXPECT_EQ(file("VORNAXIL.SND"), "");
  EXPECT_EQ(run({"queue", "--cancel"}), 2);  // a member or --all
  ASSERT_EQ(run({"undo"}), 0) << output;     // the last cancel comes back
  EXPECT_EQ(file("VORNAXIL.SND"), "ANN LEE|/b.zip|b|Y|\r\n");
}

TEST_F(BracklenBoard, HelpListsEveryCommandAndOption) {
  ASSERT_EQ(run({"--help"}), 0);
  for (const char* word : {"undo", "--raw", "--wait", "--dry-run", "VORNAXIL.LOG", "name=TEXT",
                           "level=LOW..HIGH", "Exit status"}) {
    EXPECT_NE(output.find(word), std::string::npos) << word;
  }
  const struct {
    const char* command;
    std::vector<const char*> words;
  } commands[] = {
      {"list",
       {"--name", "--status", "--mode", "--ratio", "--level", "--all", "--sort", "--where"}},
      {"set", {"--where", "--dry-run", "--force"}},
      {"queue", {"--list", "--cancel", "--all", "--dry-run"}},
      {"remove-credit", {"--list", "--cancel", "--all", "--dry-run"}},
      {"import", {"--replace", "--force", "--dry-run"}},
      {"undo", {"--force", "--dry-run"}},
  };
  for (const auto& c : commands) {
    ASSERT_EQ(run({c.command, "--help"}), 0);
    for (const char* w : c.words) EXPECT_NE(output.find(w), std::string::npos) << c.command << w;
  }
}

}  // namespace
}  // namespace quorvane::e2e
