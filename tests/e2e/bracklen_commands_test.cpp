// build/bin/bracklen on scratch boards: exit statuses and one-line errors, the list as a
// script sees it, check on a damaged file, and an exact export and import round trip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/member_record.h"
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

  // Runs bracklen on 2026-12-22 in the board; `output` gets stdout and stderr.
  int run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {bracklen()};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::run(dir.path(), argv, testing::faked_clock("2026-12-22 10:00:00"), "", output);
  }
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
  const std::vector<std::vector<std::string>> bad = {{},
                                                     {"frobnicate"},
                                                     {"show"},
                                                     {"list", "--level", "ten"},
                                                     {"export", "--format", "xml"},
                                                     {"set", "ANN LEE", "level=40000"},
                                                     {"set", "ANN LEE", "level=20", "ratio=x"},
                                                     {"set", "NOBODY", "level=20"},
                                                     {"import", "missing.csv"}};
  for (const auto& args : bad) {
    EXPECT_EQ(run(args), 1) << output;
    EXPECT_EQ(lines_in(output), 1) << output;
    EXPECT_EQ(output.rfind("bracklen: ", 0), 0u) << output;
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
    ASSERT_EQ(run({"import", "--replace", "members." + format}), 0);
    EXPECT_NE(output.find("nothing written"), std::string::npos) << output;
  }
}

}  // namespace
}  // namespace quorvane::e2e
