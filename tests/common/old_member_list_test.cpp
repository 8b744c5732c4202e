/*
 * Checks the comma-separated line that keeps an archived member, and its reading back into a
 * record. The writer pads the name to 30 bytes, which lets a name with commas be told from the
 * fields after it. The reader also takes shorter or damaged lines, filling in from the caller's
 * defaults where fields run out. Most tests therefore write a line, read it back and compare,
 * while the rest feed it lines the writer would not produce.
 */
#include "common/old_member_list.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

MemberRecord sample() {
  MemberRecord r = new_member_record("JOHN DOE", 20, 3);
  // The line stores this field less 90000000, so it is written as 10; expiry_status is written
  // whole.
  r.expiry_level = 90000010;
  r.expiry_status = 90000001;
  r.expire_date = 19940315;
  r.bank_size = 5000;
  r.bank_end_mark = 17000;
  r.account_mode = "Y";
  return r;
}

TEST(OldMemberLine, WritesTwelveFieldsInTheirForms) {
  EXPECT_EQ(
      old_member_line(sample()),
      "JOHN DOE                      , 20, 0, 3, 19940315, 10, 90000001,99,   , 17000,Y, 5000");
  MemberRecord r = new_member_record("A", -1, 999);
  EXPECT_EQ(old_member_line(r).substr(30), ",-1, 0, 999, 0, 0, 90000000,99,   , 0,N,-1");
}

TEST(OldMemberLine, RoundTrips) {
  MemberRecord back;
  // The defaults 7 and 2 differ from the sample's 20 and 3, so a field that wrongly fell back
  // would show.
  read_old_member_line(old_member_line(sample()), {7, 2}, back);
  EXPECT_EQ(back, sample());
}

// Archive then restore gives every double field back in the same 8 bytes, 17-digit wholes too.
TEST(OldMemberLine, WholeDoublesOfSeventeenDigitsRoundTripExactly) {
  for (double v : {12345678901234567.0, 1e16, -1e16, 98765432109876543.0, 1e22, 4e300}) {
    MemberRecord r = sample();
    r.bank_size = v;
    r.bank_end_mark = v;
    r.expire_date = v;
    r.expiry_status = v;
    const std::string line = old_member_line(r);
    // The search starts at byte 30 because JOHN DOE itself holds a D. A D later on would mean
    // exponent form, which keeps sixteen digits and would lose the seventeenth.
    EXPECT_EQ(line.find('D', 30), std::string::npos) << line;
    MemberRecord back;
    read_old_member_line(line, {7, 2}, back);
    EXPECT_EQ(encode_record(back), encode_record(r)) << line;
  }
}

TEST(OldMemberLine, FieldsPresentOnlyUpToTheFirstMissingOne) {
  OldMemberDefaults defaults{15, 4};
  MemberRecord r;
  r.name = "KEPT";
  // The empty third field ends the reading, so the 5 and the date after it are ignored.
  // Expiry_status then becomes 0, not the 90000000 a new member gets.
  read_old_member_line("JANE, 30,,5, 19990101", defaults, r);
  EXPECT_EQ(r.name.substr(0, 4), "JANE");
  EXPECT_EQ(r.security_level, 30);
  EXPECT_EQ(r.verification_status, 0);
  EXPECT_EQ(r.ratio, 4);  // defaults from the empty third field on
  EXPECT_EQ(r.expire_date, 0);
  EXPECT_EQ(r.expiry_level, 90000000);
  EXPECT_EQ(r.expiry_status, 0);
  EXPECT_EQ(r.slot_marker, "  ");
  EXPECT_EQ(r.account_mode, "N");
  EXPECT_EQ(r.bank_size, -1);

  MemberRecord only_name;
  only_name.name = "KEPT";
  // An empty line leaves the name already in the record, yet the other fields are still set to
  // defaults.
  read_old_member_line("", defaults, only_name);
  EXPECT_EQ(only_name.name, "KEPT");
  EXPECT_EQ(only_name.security_level, 15);

  MemberRecord no_last;
  // Here just the last field is empty: the Y before it still counts and bank_size falls back to
  // -1.
  read_old_member_line("B,1,1,1,0,0,0,99,   ,0,Y,", defaults, no_last);
  EXPECT_EQ(no_last.account_mode, "Y");
  EXPECT_EQ(no_last.bank_size, -1);
  MemberRecord extra;
  read_old_member_line("B,1,1,1,0,0,0,99,   ,0,Y,-1,junk,more", defaults, extra);
  EXPECT_EQ(extra.bank_size, -1);
  read_old_member_line("B,1,1,1,0,0,0,99,   ,0,Y, 5000", defaults, extra);
  EXPECT_EQ(extra.bank_size, 5000);
}

TEST(OldMemberLine, NamesHoldingCommasSurviveTheRoundTrip) {
  MemberRecord r = new_member_record("DOE, JOHN", 20, 3);
  std::string line = old_member_line(r);
  // The name's own comma is at byte 3; the one that ends the padded name is at byte 30.
  EXPECT_EQ(old_member_name(line), "DOE, JOHN");
  MemberRecord back;
  read_old_member_line(line, {0, 0}, back);
  EXPECT_EQ(back, r);
  EXPECT_EQ(old_member_name("ABC   ,1,2"), "ABC");
  EXPECT_EQ(old_member_name("ABCD"), "ABCD");

  // An unpadded short name whose line has a comma at byte 30 by chance is no comma name.
  const std::string short_name = "ANN, 10,, 3, 0, 0, 0,99,   , 0,N,-1";
  // Guards the premise of this case: if the text were edited and the comma moved, the checks below
  // would no longer test the chance match. Cutting the name at byte 30 would leave just N and -1
  // as fields.
  ASSERT_EQ(short_name[30], ',');
  EXPECT_EQ(old_member_name(short_name), "ANN");
  MemberRecord ann;
  read_old_member_line(short_name, {15, 4}, ann);
  EXPECT_EQ(ann.name.substr(0, 4), "ANN ");
  EXPECT_EQ(ann.security_level, 10);
  EXPECT_EQ(ann.verification_status, 0);
  EXPECT_EQ(ann.ratio, 4);
}

TEST(OldMemberLine, HostileLinesDoNotCrash) {
  MemberRecord r;
  // The length is given because the text starts with NULs, where a plain C string would end.
  // 99999999 does not fit 16 bits, so verification_status stays 0.
  read_old_member_line(std::string("\0\0,\xff,99999999,1e999,nan", 24), {1, 1}, r);
  EXPECT_EQ(r.verification_status, 0);
  // A megabyte of empty fields, then a megabyte with no comma at all, which is one long name and
  // must be cut to 30 bytes.
  read_old_member_line(std::string(1 << 20, ','), {1, 1}, r);
  read_old_member_line(std::string(1 << 20, 'x'), {1, 1}, r);
  EXPECT_EQ(r.name.size(), 30u);
}

}  // namespace
}  // namespace quorvane
