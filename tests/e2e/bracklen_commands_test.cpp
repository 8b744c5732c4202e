// build/bin/bracklen on scratch boards: exit statuses and one-line errors, the list as a
// script sees it, check on a damaged file, and an exact export and import round trip.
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

std::string bracklen() { return std::string(QUORVANE_BIN_DIR) + "/bracklen"; }

std::string record_bytes(const MemberRecord& r) {
  const RecordBytes b = encode_record(r);
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

long lines_in(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

class BracklenBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    MemberRecord ann = new_member_record("ANN LEE", 10, 3);
    ann.verification_status = 1;
    MemberRecord bob = new_member_record("BOB", 20, 999);
    bob.expire_date = 20261229;
    MemberRecord cy = new_member_record("CY", 20, 3);
    cy.account_mode = "Y";
    cy.bank_size = 2500;
    cy.verification_status = 1;
    testing::write_bytes(
        dir.file("VORNAXIL.DAT"),
        record_bytes(ann) + record_bytes(bob) + record_bytes(emptied_record()) + record_bytes(cy));
    testing::write_bytes(dir.file("VORNAXIL.CFG"), "RATIO=3\r\nTYPE01=Member\r\n");
  }

  // Runs bracklen on 2026-12-22 in the board, in a UTF-8 locale; `output` gets stdout and
  // stderr.
  int run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {bracklen()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = testing::faked_clock("2026-12-22 10:00:00");
    env.push_back("LC_ALL=C.UTF-8");
    return testing::run(dir.path(), argv, env, "", output);
  }
  void write_members(const std::vector<MemberRecord>& records) {
    std::string bytes;
    for (const MemberRecord& r : records) bytes += record_bytes(r);
    testing::write_bytes(dir.file("VORNAXIL.DAT"), bytes);
  }
  std::string file(const std::string& name) const { return testing::read_bytes(dir.file(name)); }
  std::string members() const { return testing::read_bytes(dir.file("VORNAXIL.DAT")); }

  testing::ScratchDir dir;
  std::string output;
};

TEST_F(BracklenBoard, HelpSucceedsAndBadCommandLinesFailWithOneLine) {
  EXPECT_EQ(run({"--help"}), 0);
  EXPECT_NE(output.find("remove-credit"), std::string::npos);
  EXPECT_EQ(run({"set", "--help"}), 0);
  EXPECT_NE(output.find("expire=YYYY-MM-DD"), std::string::npos);

  const std::string before = members();
  // Refusals exit 1; a command line the editor cannot take exits 2, as the other programs'
  // usage errors do, pointing at the help and naming no parser-internal word.
  const struct {
    std::vector<std::string> args;
    int status;
  } bad[] = {{{}, 2},
             {{"frobnicate"}, 2},
             {{"chekc"}, 2},
             {{"--bogus"}, 2},
             {{"show"}, 2},
             {{"set"}, 2},
             {{"set", "ANN LEE"}, 2},
             {{"queue", "ANN LEE"}, 2},
             {{"export", "--format", "xml"}, 2},
             {{"list", "--level", "ten"}, 1},
             {{"set", "ANN LEE", "level=40000"}, 1},
             {{"set", "ANN LEE", "level=20", "ratio=x"}, 1},
             {{"set", "NOBODY", "level=20"}, 1},
             {{"import", "missing.csv"}, 1}};
  for (const auto& c : bad) {
    EXPECT_EQ(run(c.args), c.status) << output;
    EXPECT_EQ(lines_in(output), 1) << output;
    EXPECT_EQ(output.rfind("bracklen: ", 0), 0u) << output;
    if (c.status == 2) {
      EXPECT_NE(output.find("(see bracklen --help)"), std::string::npos) << output;
    }
    EXPECT_EQ(output.find("words"), std::string::npos) << output;
  }
  EXPECT_EQ(members(), before);
}

TEST_F(BracklenBoard, ListIsTabSeparatedForScriptsAndFilters) {
  ASSERT_EQ(run({"list"}), 0) << output;
  EXPECT_EQ(output,
            "#\tNAME\tLEVEL\tSTATUS\tRATIO\tEXPIRES\tMODE\tBANK KB\tSLOT\n"
            "1\tANN LEE\t10\tMEMBER\t3\tnever\tN\t\t99\n"
            "2\tBOB\t20\tAwaiting Verification\tNone\t2026-12-29\tN\t\t99\n"
            "4\tCY\t20\tMEMBER\t3\tnever\tY\t2500\t99\n");
  ASSERT_EQ(run({"list", "--all"}), 0);  // empty slots on request
  EXPECT_NE(output.find("\n3\t\t0\tAwaiting Verification\t0\tnever\tN\t\t00\n"), std::string::npos);
  ASSERT_EQ(run({"list", "--expiring", "7"}), 0);
  EXPECT_EQ(lines_in(output), 2);
  EXPECT_NE(output.find("\n2\tBOB\t"), std::string::npos);
  ASSERT_EQ(run({"list", "--expiring", "6"}), 0);
  EXPECT_EQ(lines_in(output), 1);  // the header alone
  ASSERT_EQ(run({"list", "--bank", "--level", "20"}), 0);
  EXPECT_NE(output.find("\n4\tCY\t"), std::string::npos);
  EXPECT_EQ(lines_in(output), 2);
  ASSERT_EQ(run({"list", "--unverified"}), 0);
  EXPECT_NE(output.find("\n2\tBOB\t"), std::string::npos);
  EXPECT_EQ(lines_in(output), 2);
}

TEST_F(BracklenBoard, SetThenShow) {
  ASSERT_EQ(
      run({"set", "#1", "expire=2027-03-01", "expire-level=30", "expire-status=1", "ratio=none"}),
      0)
      << output;
  MemberRecord ann = new_member_record("ANN LEE", 10, 999);
  ann.verification_status = 1;
  ann.expire_date = 20270301;
  ann.expiry_level = 90000030;
  ann.expiry_status = 90000001;
  EXPECT_EQ(members().substr(0, kMemberRecordLength), record_bytes(ann));
  ASSERT_EQ(run({"show", "ann lee"}), 0);
  EXPECT_NE(output.find("90000030"), std::string::npos) << output;
  EXPECT_NE(output.find("level 30"), std::string::npos) << output;
  EXPECT_NE(output.find("2027-03-01"), std::string::npos) << output;
}

TEST_F(BracklenBoard, CheckFindsDamageAndPassesASoundBoard) {
  EXPECT_EQ(run({"check"}), 0) << output;
  MemberRecord twin = new_member_record("BOB", 5, 3);
  twin.bank_size = std::nan("");
  testing::write_bytes(dir.file("VORNAXIL.DAT"), members() + record_bytes(twin) + "xx");
  testing::write_bytes(
      dir.file("VORNAXIL.OLD"),
      " ANN LEE                       , 10, 0, 3, 0, 0, 90000000,99,   , 0,N,-1\r\n");
  EXPECT_EQ(run({"check"}), 1);
  EXPECT_EQ(output,
            "VORNAXIL.DAT: length 412 is not a multiple of 82 (2 bytes past record 5)\n"
            "#5 \"BOB\": bank size is nan:7ff8000000000000\n"
            "#5 \"BOB\": a second \"99\" record of this name (the first is #2)\n"
            "VORNAXIL.OLD line 1: \"ANN LEE\" already has record #1\n");
}

TEST_F(BracklenBoard, ExportImportExportIsByteIdentical) {
  // Odd content a hex editor might have left: NaN payload, negative zero, high and control bytes.
  MemberRecord odd = new_member_record("Z\x82RICH \"Q\", \\X", 7, -3);
  std::uint64_t bits = 0x7ff4000000abcdefull;
  std::memcpy(&odd.expiry_status, &bits, sizeof bits);
  odd.bank_end_mark = -0.0;
  odd.reserved = std::string("\0\x1b\xff", 3);
  testing::write_bytes(dir.file("VORNAXIL.DAT"), members() + record_bytes(odd) + "\x7f");
  const std::string original = members();

  for (const std::string format : {"csv", "json"}) {
    ASSERT_EQ(run({"export", "--format", format}), 0) << output;
    const std::string exported = output;
    testing::write_bytes(dir.file("members." + format), exported);
    testing::write_bytes(dir.file("VORNAXIL.DAT"), std::string(5 * kMemberRecordLength, 'x'));
    ASSERT_EQ(run({"import", "--replace", "--force", "members." + format}), 0) << output;
    EXPECT_EQ(members(), original) << format;
    ASSERT_EQ(run({"export", "--format", format}), 0);
    EXPECT_EQ(output, exported) << format;
    ASSERT_EQ(run({"import", "--replace", "members." + format}), 0) << output;
    EXPECT_NE(output.find("nothing written"), std::string::npos) << output;
  }
}

// ---- imports a sysop can trust ----

TEST_F(BracklenBoard, ACutExportIsRefusedAndAReplaceKeepsABackup) {
  const std::string original = members();
  ASSERT_EQ(run({"export"}), 0);
  const std::string csv = output;
  testing::write_bytes(dir.file("cut.csv"), csv.substr(0, csv.find('\n') + 1));  // head -1
  EXPECT_EQ(run({"import", "cut.csv"}), 1);
  EXPECT_NE(output.find("no end line"), std::string::npos) << output;
  EXPECT_EQ(run({"import", "--replace", "--force", "cut.csv"}), 1) << output;
  // Rows cut away but the end line kept: the count says so.
  const std::size_t second_row = csv.find('\n', csv.find('\n') + 1) + 1;
  testing::write_bytes(dir.file("short.csv"),
                       csv.substr(0, second_row) + csv.substr(csv.rfind("\nend,") + 1));
  EXPECT_EQ(run({"import", "--replace", "--force", "short.csv"}), 1);
  EXPECT_NE(output.find("says 4 records but holds 1"), std::string::npos) << output;
  EXPECT_EQ(members(), original);

  // A whole replace of the file it was taken from keeps the replaced file beside it.
  write_members({new_member_record("ANN LEE", 10, 3)});
  EXPECT_EQ(run({"import", "--replace", "members.csv"}), 1);  // no such file
  testing::write_bytes(dir.file("members.csv"), csv);
  EXPECT_EQ(run({"import", "--replace", "members.csv"}), 1);  // changed since, other count
  EXPECT_NE(output.find("--force"), std::string::npos) << output;
  ASSERT_EQ(run({"import", "--replace", "--force", "members.csv"}), 0) << output;
  EXPECT_EQ(members(), original);
  EXPECT_EQ(file("VORNAXIL.DAT.20261222-100000.BAK"),
            record_bytes(new_member_record("ANN LEE", 10, 3)))
      << output;
}

TEST_F(BracklenBoard, ImportAppliesOnlyTheEditsAndRefusesAFieldChangedOnBothSides) {
  ASSERT_EQ(run({"export", "--format", "json"}), 0);
  const std::string json = output;
  // Meanwhile calls: BOB's expiry was applied, a new member came.
  MemberRecord bob = new_member_record("BOB", 30, 999);
  testing::write_bytes(dir.file("VORNAXIL.DAT"), members().substr(0, kMemberRecordLength) +
                                                     record_bytes(bob) +
                                                     members().substr(2 * kMemberRecordLength) +
                                                     record_bytes(new_member_record("DEE", 5, 3)));
  const std::string after_calls = members();
  // The sysop edited ANN's level and BOB's ratio in the export.
  std::string edited = json;
  const std::size_t ann_level = edited.find("\"security_level\": 10");
  edited.replace(ann_level, 20, "\"security_level\": 15");
  const std::size_t bob_ratio = edited.find("\"ratio\": 999");
  edited.replace(bob_ratio, 12, "\"ratio\": 5");
  testing::write_bytes(dir.file("edited.json"), edited);

  ASSERT_EQ(run({"import", "--dry-run", "edited.json"}), 0) << output;
  EXPECT_NE(output.find("#1 \"ANN LEE\": security_level 10 -> 15"), std::string::npos) << output;
  EXPECT_EQ(members(), after_calls);
  ASSERT_EQ(run({"import", "edited.json"}), 0) << output;
  EXPECT_NE(output.find("imported: 2 records changed"), std::string::npos) << output;
  MemberRecord ann = new_member_record("ANN LEE", 15, 3);
  ann.verification_status = 1;
  bob.ratio = 5;
  EXPECT_EQ(members().substr(0, 2 * kMemberRecordLength), record_bytes(ann) + record_bytes(bob));
  EXPECT_EQ(members().size(), 5 * kMemberRecordLength);  // DEE is kept
  EXPECT_EQ(members().substr(4 * kMemberRecordLength),
            record_bytes(new_member_record("DEE", 5, 3)));

  // BOB's level changed at a call and in the export: refused, naming the record and field.
  std::string both = json;
  both.replace(both.find("\"security_level\": 20"), 20, "\"security_level\": 40");
  testing::write_bytes(dir.file("both.json"), both);
  const std::string before = members();
  EXPECT_EQ(run({"import", "both.json"}), 1);
  EXPECT_NE(output.find("record 2: security_level changed since the export"), std::string::npos)
      << output;
  EXPECT_EQ(members(), before);
  ASSERT_EQ(run({"import", "--force", "both.json"}), 0) << output;
  EXPECT_EQ(members().substr(kMemberRecordLength + 30, 2), std::string("\x28\x00", 2));  // 40
}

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
