// build/bin/bracklen on scratch boards: exit statuses and one-line errors, the list as a
// script sees it, check on a damaged file, and exact export and import round trips.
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
#include "tests/e2e/bracklen_board.h"
#include "tests/support/test_support.h"

namespace quorvane::e2e {
namespace {

using bracklen_testing::bracklen;
using bracklen_testing::BracklenBoard;
using bracklen_testing::lines_in;
using bracklen_testing::record_bytes;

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
  // The whole output is compared because scripts split it on tabs. Slot 3 is left out but CY keeps
  // number 4, so the first column is a real record number and not a row count. A member without a
  // bank has an empty field there, not a missing one.
  EXPECT_EQ(output,
            "#\tNAME\tLEVEL\tSTATUS\tRATIO\tEXPIRES\tMODE\tBANK KB\tSLOT\n"
            "1\tANN LEE\t10\tMEMBER\t3\tnever\tN\t\t99\n"
            "2\tBOB\t20\tAwaiting Verification\tNone\t2026-12-29\tN\t\t99\n"
            "4\tCY\t20\tMEMBER\t3\tnever\tY\t2500\t99\n");
  ASSERT_EQ(run({"list", "--all"}), 0);  // empty slots on request
  EXPECT_NE(output.find("\n3\t\t0\tAwaiting Verification\t0\tnever\tN\t\t00\n"), std::string::npos);
  // BOB expires on 2026-12-29, seven days after the faked date. A limit of 7 includes him and the
  // limit of 6 below does not, so the last day counts.
  ASSERT_EQ(run({"list", "--expiring", "7"}), 0);
  EXPECT_EQ(lines_in(output), 2);
  EXPECT_NE(output.find("\n2\tBOB\t"), std::string::npos);
  ASSERT_EQ(run({"list", "--expiring", "6"}), 0);
  EXPECT_EQ(lines_in(output), 1);  // the header alone
  // Filters narrow each other: BOB and CY both have level 20, but only CY has a bank.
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
  // The expiry level and status are stored with 90000000 added: level 30 becomes 90000030 and
  // status 1 becomes 90000001. A plain 30 in this field would not be what set writes.
  ann.expiry_level = 90000030;
  ann.expiry_status = 90000001;
  // Comparing the whole record, not just the edited fields, shows that set leaves every other byte
  // as it was.
  EXPECT_EQ(members().substr(0, kMemberRecordLength), record_bytes(ann));
  // The name is found in lower case although the record holds it in capitals.
  ASSERT_EQ(run({"show", "ann lee"}), 0);
  EXPECT_NE(output.find("90000030"), std::string::npos) << output;
  EXPECT_NE(output.find("level 30"), std::string::npos) << output;
  EXPECT_NE(output.find("2027-03-01"), std::string::npos) << output;
}

TEST_F(BracklenBoard, CheckFindsDamageAndPassesASoundBoard) {
  EXPECT_EQ(run({"check"}), 0) << output;
  MemberRecord twin = new_member_record("BOB", 5, 3);
  twin.bank_size = std::nan("");
  // Five records of 82 bytes make 410, and the two stray bytes bring the file to 412, the length
  // that the first expected line reports.
  testing::write_bytes(dir.file("VORNAXIL.DAT"), members() + record_bytes(twin) + "xx");
  testing::write_bytes(
      dir.file("VORNAXIL.OLD"),
      " ANN LEE                       , 10, 0, 3, 0, 0, 90000000,99,   , 0,N,-1\r\n");
  EXPECT_EQ(run({"check"}), 1);
  // The exact text also proves what is not reported: the emptied slot, BOB's status 0 and CY's
  // bank all pass. A repeated name is charged to the later record, with a pointer to the first.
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
  // --force gives way on changes made since the export, but not on an incomplete file.
  EXPECT_EQ(run({"import", "--replace", "--force", "cut.csv"}), 1) << output;
  // Rows cut away but the end line kept: the count says so.
  const std::size_t second_row = csv.find('\n', csv.find('\n') + 1) + 1;
  // Keeps the header and the first record, then adds the end line from the full export. The end
  // line still says 4, since the emptied slot is exported too, while only 1 record is left.
  testing::write_bytes(dir.file("short.csv"),
                       csv.substr(0, second_row) + csv.substr(csv.rfind("\nend,") + 1));
  EXPECT_EQ(run({"import", "--replace", "--force", "short.csv"}), 1);
  EXPECT_NE(output.find("says 4 records but holds 1"), std::string::npos) << output;
  EXPECT_EQ(members(), original);

  // A whole replace of the file it was taken from keeps the replaced file beside it.
  write_members({new_member_record("ANN LEE", 10, 3)});
  EXPECT_EQ(run({"import", "--replace", "members.csv"}), 1);  // no such file
  testing::write_bytes(dir.file("members.csv"), csv);
  // The export was taken from four records and the file now holds one, so a replace would discard
  // a state that the export never saw.
  EXPECT_EQ(run({"import", "--replace", "members.csv"}), 1);  // changed since, other count
  EXPECT_NE(output.find("--force"), std::string::npos) << output;
  ASSERT_EQ(run({"import", "--replace", "--force", "members.csv"}), 0) << output;
  EXPECT_EQ(members(), original);
  // The backup takes its name from the faked clock and holds the single record that was in place
  // just before the replace.
  EXPECT_EQ(file("VORNAXIL.DAT.20261222-100000.BAK"),
            record_bytes(new_member_record("ANN LEE", 10, 3)))
      << output;
}

TEST_F(BracklenBoard, ImportAppliesOnlyTheEditsAndRefusesAFieldChangedOnBothSides) {
  ASSERT_EQ(run({"export", "--format", "json"}), 0);
  const std::string json = output;
  // Meanwhile calls: BOB's expiry was applied, a new member came.
  MemberRecord bob = new_member_record("BOB", 30, 999);
  // Puts the file together as it might stand after some calls: ANN unchanged, BOB now at level 30
  // without an expiry, slots 3 and 4 as before, and DEE added as #5.
  testing::write_bytes(dir.file("VORNAXIL.DAT"), members().substr(0, kMemberRecordLength) +
                                                     record_bytes(bob) +
                                                     members().substr(2 * kMemberRecordLength) +
                                                     record_bytes(new_member_record("DEE", 5, 3)));
  const std::string after_calls = members();
  // The sysop edited ANN's level and BOB's ratio in the export.
  std::string edited = json;
  // Both searches take the first match: ANN is the first record with level 10, and BOB the only
  // one with ratio 999. The replaced lengths, 20 and 12, cover the quoted key, the colon, the
  // space and the value.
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
  // BOB ends with level 30 from the call and ratio 5 from the edit. The export still says level 20
  // for him, but as the sysop did not touch that value it must not be written back.
  EXPECT_EQ(members().substr(0, 2 * kMemberRecordLength), record_bytes(ann) + record_bytes(bob));
  EXPECT_EQ(members().size(), 5 * kMemberRecordLength);  // DEE is kept
  EXPECT_EQ(members().substr(4 * kMemberRecordLength),
            record_bytes(new_member_record("DEE", 5, 3)));

  // BOB's level changed at a call and in the export: refused, naming the record and field.
  std::string both = json;
  // BOB had level 20 at the export, has 30 in the file now and gets 40 here. With both sides
  // changed there is no right value to choose, so only --force lets the import win.
  both.replace(both.find("\"security_level\": 20"), 20, "\"security_level\": 40");
  testing::write_bytes(dir.file("both.json"), both);
  const std::string before = members();
  EXPECT_EQ(run({"import", "both.json"}), 1);
  EXPECT_NE(output.find("record 2: security_level changed since the export"), std::string::npos)
      << output;
  EXPECT_EQ(members(), before);
  ASSERT_EQ(run({"import", "--force", "both.json"}), 0) << output;
  // The level takes two bytes at offset 30 of a record, low byte first, so 40 is 0x28 followed by
  // zero. The explicit length keeps that zero in the expected string.
  EXPECT_EQ(members().substr(kMemberRecordLength + 30, 2), std::string("\x28\x00", 2));  // 40
}

}  // namespace
}  // namespace quorvane::e2e
