/*
 * Pins the text a sysop sees for member records: which ones a list filter lets through, the cells
 * of a list row, the bank that is left, table alignment and the raw-and-meaning view of one
 * record. Records are built in memory and then altered field by field, so no member file is read.
 * The filters take the current day as an argument, which keeps the results independent of the real
 * clock. Each test fills in the status texts it relies on in its own Config.
 */
#include "editor/listing.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quorvane::editor {
namespace {

// Dates are held as the number YYYYMMDD; the expiry rows below are chosen around this day.
constexpr double kToday = 20260110;

MemberRecord member(std::int16_t level, std::int16_t status, double expire, const char* mode) {
  MemberRecord r = new_member_record("M", level, 3);
  r.verification_status = status;
  r.expire_date = expire;
  r.account_mode = mode;
  // Wrapping mode in std::string compares the characters; comparing the pointer with a literal
  // would compare addresses.
  if (std::string(mode) != "N") r.bank_size = 1000;
  return r;
}

// Every record runs through all six filters, so a row also proves which filters reject it. Terms
// combine with "and": the level 10 record in mode N passes level10 but fails level10_bank, and the
// level 30 record in mode R passes bank but fails level10_bank.
TEST(ListFilter, EachFilterAndTheirCombination) {
  ListFilter none, level10, unverified, week, bank, level10_bank;
  none.include_empty = true;  // empty slots are listed only on request
  add_filter_term(level10, "level=10");
  unverified.unverified = true;
  // The seventh day still counts: from 20260110 the last day inside is 20260117. A date already
  // past is inside too, while an expire date of 0 is not.
  week.expiring_days = 7;
  bank.bank = true;
  add_filter_term(level10_bank, "level=10");
  level10_bank.bank = true;

  // Both kinds of empty record pass only `none`, the one filter here that sets include_empty.
  MemberRecord slot = empty_slot_record();
  MemberRecord emptied = emptied_record();
  struct Case {
    const char* what;
    MemberRecord r;
    // Expected results in the order the filters are declared above. The rows are positional, so a
    // new filter needs a value at the same place in each of them.
    bool none, level10, unverified, week, bank, level10_bank;
  };
  // The last two rows hold expire dates that are no calendar day. They must stay out of the week
  // filter, yet remain in the unfiltered list.
  const Case cases[] = {
      {"plain member", member(10, 1, 0, "N"), true, true, false, false, false, false},
      {"unverified", member(20, 0, 0, "N"), true, false, true, false, false, false},
      {"expires in 7 days", member(20, 1, 20260117, "N"), true, false, false, true, false, false},
      {"expires in 8 days", member(20, 1, 20260118, "N"), true, false, false, false, false, false},
      {"expiry already due", member(20, 1, 20251231, "N"), true, false, false, true, false, false},
      {"expires today", member(20, 1, kToday, "N"), true, false, false, true, false, false},
      {"bank", member(10, 1, 0, "Y"), true, true, false, false, true, true},
      {"bank used up", member(30, 1, 0, "R"), true, false, false, false, true, false},
      {"never-written slot", slot, true, false, false, false, false, false},
      {"emptied slot", emptied, true, false, false, false, false, false},
      {"NaN expire date", member(20, 1, std::nan(""), "N"), true, false, false, false, false,
       false},
      {"huge expire date", member(20, 1, 1e300, "N"), true, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(passes(c.r, none, kToday), c.none) << c.what;
    EXPECT_EQ(passes(c.r, level10, kToday), c.level10) << c.what;
    EXPECT_EQ(passes(c.r, unverified, kToday), c.unverified) << c.what;
    EXPECT_EQ(passes(c.r, week, kToday), c.week) << c.what;
    EXPECT_EQ(passes(c.r, bank, kToday), c.bank) << c.what;
    EXPECT_EQ(passes(c.r, level10_bank, kToday), c.level10_bank) << c.what;
  }
}

TEST(ListRow, DecodesTheFieldsTheSysopReads) {
  Config config;
  config.status_texts[1] = "MEMBER";
  // A ratio of 999 stands for no ratio and is listed as None.
  MemberRecord r = new_member_record("JOHN SMITH", 20, 999);
  r.verification_status = 1;
  r.expire_date = 20261231;
  EXPECT_EQ(list_row(4, r, config),
            (std::vector<std::string>{"4", "JOHN SMITH", "20", "MEMBER", "None", "2026-12-31", "N",
                                      "", "99"}));

  // The length 8 counts EVIL, the escape byte and the three characters after it; the escape byte
  // must be listed as the four visible characters \x1B.
  r.name = std::string("EVIL\x1b[2J", 8);  // a name cannot drive the sysop's terminal
  r.verification_status = 0;
  r.ratio = 3;
  r.expire_date = 0;
  r.account_mode = "Y";
  r.bank_size = 5000;
  EXPECT_EQ(list_row(1, r, config),
            (std::vector<std::string>{"1", "EVIL\\x1B[2J", "20", "Awaiting Verification", "3",
                                      "never", "Y", "5000", "99"}));
}

// One record is carried through the states of a bank, so each check depends on the assignments
// before it. In the mode a new record starts with there is no bank, and the text is empty rather
// than 0.
TEST(BankLeft, FromSizeMarkAndMode) {
  MemberRecord r = new_member_record("A", 1, 1);
  EXPECT_EQ(bank_left_text(r), "");
  r.account_mode = "Y";
  r.bank_size = 5000;
  EXPECT_EQ(bank_left_text(r), "5000");  // not yet started: all of it
  // Once an end mark is set it decides the text, although bank_size still holds 5000.
  r.bank_end_mark = 17000;
  EXPECT_EQ(bank_left_text(r), "to 17000");
  // Mode R means used up: the result is 0 even with the size and the mark still filled in.
  r.account_mode = "R";
  EXPECT_EQ(bank_left_text(r), "0");
}

// On a terminal a column is as wide as its longest cell plus two blanks: "#" is padded to the
// width of "10" and so gets three. The last column gets no trailing blanks.
TEST(FormatTable, AlignedOnATerminalTabsOtherwise) {
  const std::vector<std::vector<std::string>> rows{{"#", "NAME", "LEVEL"}, {"10", "ANN", "5"}};
  EXPECT_EQ(format_table(rows, false), "#\tNAME\tLEVEL\n10\tANN\t5\n");
  EXPECT_EQ(format_table(rows, true), "#   NAME  LEVEL\n10  ANN   5\n");
}

// The line of `show` for a field, its runs of blanks squeezed to one.
std::string show_line(const std::string& text, const std::string& field) {
  // The two blanks after the name pick the padded label at the start of a line, not the same word
  // inside other text.
  std::size_t at = text.find(field + "  ");
  if (at == std::string::npos) return "";
  // Without a final newline, find gives npos and the length becomes huge; substr then stops at the
  // end of the text.
  std::string line = text.substr(at, text.find('\n', at) - at), out;
  for (char c : line) {
    if (!(c == ' ' && !out.empty() && out.back() == ' ')) out += c;
  }
  return out;
}

TEST(ShowRecord, RawExpiryFieldsBesideTheirMeaning) {
  Config config;
  config.status_texts[1] = "MEMBER";
  MemberRecord r = new_member_record("ANN", 10, 3);
  r.expiry_level = 90000020;
  r.expiry_status = 90000001;
  r.expire_date = 20261231;
  // Expiry values carry an offset of 90000000, so 90000020 is level 20 and 90000001 is status 1.
  const std::string text = show_record(2, r, config);
  EXPECT_EQ(show_line(text, "expiry level"), "expiry level 90000020 level 20");
  EXPECT_EQ(show_line(text, "expiry status"), "expiry status 90000001 status 1 (MEMBER)");
  EXPECT_EQ(show_line(text, "expire date"), "expire date 20261231 2026-12-31");
  // The quoted raw name keeps its trailing padding, which show_line has squeezed to one blank
  // here.
  EXPECT_EQ(show_line(text, "name"), "name \"ANN \" ANN");
  r.expiry_level = 0;  // minus the offset this fits no 16-bit level
  EXPECT_EQ(show_line(show_record(2, r, config), "expiry level"),
            "expiry level 0 no level (does not fit 16 bits)");
}

}  // namespace
}  // namespace quorvane::editor
