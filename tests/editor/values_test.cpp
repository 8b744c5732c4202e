/*
 * Checks how typed text turns into record values and how values turn into text: field assignments,
 * doubles, escaped bytes and expire dates. Assignment tests compare whole records, so a value
 * landing in the wrong field, or a side effect on another one, shows up. The double and escape
 * tests are round trips that must return the same bits or bytes. A bad assignment throws Refusal,
 * whereas the two parsers return an empty optional.
 */
#include "editor/values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace quorvane::editor {
namespace {

MemberRecord member() { return new_member_record("ANN", 10, 3); }

// Builds the expected record by hand: a fresh member with one change, every other field as it was.
// A plain function pointer is enough because the lambdas capture nothing.
MemberRecord with(void (*change)(MemberRecord&)) {
  MemberRecord r = member();
  change(r);
  return r;
}

TEST(Assignment, AcceptedValuesLandInTheirFields) {
  struct Case {
    const char* assignment;
    void (*change)(MemberRecord&);
  };
  // Field names ignore case, and levels reach both ends of the 16-bit range. Expiry values are
  // stored with 90000000 added: 20 becomes 90000020 and -5 becomes 89999995. A bank of 0 still
  // switches to mode Y; only none goes back to mode N, with a size of -1.
  const Case cases[] = {
      {"level=20", [](MemberRecord& r) { r.security_level = 20; }},
      {"LEVEL=-32768", [](MemberRecord& r) { r.security_level = -32768; }},
      {"level=32767", [](MemberRecord& r) { r.security_level = 32767; }},
      {"status=20", [](MemberRecord& r) { r.verification_status = 20; }},
      {"ratio=none", [](MemberRecord& r) { r.ratio = 999; }},
      {"ratio=0", [](MemberRecord& r) { r.ratio = 0; }},
      {"expire=2024-02-29", [](MemberRecord& r) { r.expire_date = 20240229; }},
      {"expire=never", [](MemberRecord& r) { r.expire_date = 0; }},
      {"expire-level=20", [](MemberRecord& r) { r.expiry_level = 90000020; }},
      {"expire-level=-5", [](MemberRecord& r) { r.expiry_level = 89999995; }},
      {"expire-status=1", [](MemberRecord& r) { r.expiry_status = 90000001; }},
      {"bank=5000",
       [](MemberRecord& r) {
         r.account_mode = "Y";
         r.bank_size = 5000;
       }},
      {"bank=0",
       [](MemberRecord& r) {
         r.account_mode = "Y";
         r.bank_size = 0;
       }},
      {"bank=none",
       [](MemberRecord& r) {
         r.account_mode = "N";
         r.bank_size = -1;
       }},
      {"mode=r", [](MemberRecord& r) { r.account_mode = "R"; }},
  };
  for (const Case& c : cases) {
    MemberRecord r = member();
    apply_assignment(r, c.assignment);
    EXPECT_EQ(r, with(c.change)) << c.assignment;
  }
}

TEST(Assignment, SettingABankStartsItAfreshAndNoneClearsIt) {
  MemberRecord r = member();
  // Starts from a used-up bank, so the new bank has to replace mode, size and mark together; a
  // leftover mark of 17000 would still set where the new bank ends.
  r.account_mode = "R";
  r.bank_end_mark = 17000;
  r.bank_size = 0;
  apply_assignment(r, "bank=3000");
  EXPECT_EQ(r.account_mode, "Y");
  EXPECT_EQ(r.bank_size, 3000);
  EXPECT_EQ(r.bank_end_mark, 0);  // the next call sets it from the download counter
  r.bank_end_mark = 9;
  apply_assignment(r, "bank=none");
  EXPECT_EQ(r.bank_end_mark, 0);
}

// The record is compared after the throw, so a value must be checked before any field is written.
// Dates need the full YYYY-MM-DD form and a real day: 2023 has no 29 February, and the stored form
// 20261231 is not accepted as input.
TEST(Assignment, ValuesThatDoNotFitAreRefusedAndChangeNothing) {
  const char* refused[] = {
      "level=10.5",  // a fraction is refused, as import refuses it, not rounded
      "level=32768",
      "level=-32769",
      "level=1e9",
      "level=abc",
      "level=12x",
      "level=",
      "level=nan",
      "level=inf",
      "status=21",
      "status=-1",
      "ratio=40000",
      "ratio=None3",
      "expire=2023-02-29",
      "expire=2026-13-01",
      "expire=20261231",
      "expire=2026-1-01",
      "expire=0999-01-01",
      "expire-level=32768",
      "expire-status=21",
      "bank=-1",
      "bank=lots",
      "bank=inf",
      "mode=X",
      "mode=YY",
      "mode=",
      "colour=blue",
      "level",
      "=5",
  };
  for (const char* a : refused) {
    MemberRecord r = member();
    EXPECT_THROW(apply_assignment(r, a), Refusal) << a;
    EXPECT_EQ(r, member()) << a;
  }
}

TEST(ExactDouble, EveryBitPatternReadsBackTheSame) {
  // The fixed values cover both zeros, the smallest subnormal, the largest finite double and both
  // infinities. The random patterns come from a fixed seed, so a failure can be repeated.
  std::vector<double> values = {0.0,      -0.0,     1,      -1,     90000000,
                                20261231, 0.1,      1e-300, 5e-324, 1.7976931348623157e308,
                                HUGE_VAL, -HUGE_VAL};
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    std::uint64_t bits = random();
    double v;
    // Copies the bits as they are; a cast would convert the integer to its numeric value.
    std::memcpy(&v, &bits, sizeof v);
    values.push_back(v);  // includes NaNs with payloads and signs
  }
  for (double v : values) {
    std::string text = exact_double_text(v);
    std::optional<double> back = parse_exact_double(text);
    ASSERT_TRUE(back) << text;
    // Compares bytes because == would fail for a NaN that came back intact and would miss a lost
    // sign on -0.0.
    EXPECT_EQ(std::memcmp(&v, &*back, sizeof v), 0) << text;
  }
  EXPECT_EQ(exact_double_text(90000000), "90000000");
  EXPECT_EQ(exact_double_text(-1), "-1");
  EXPECT_EQ(exact_double_text(std::nan("")).substr(0, 4), "nan:");
}

TEST(ExactDouble, RefusesTextThatIsNotANumber) {
  // A NaN is written with all 16 hex digits of its bits, so 7ff8 alone is too short;
  // 3ff0000000000000 has the right length but is the bit pattern of 1.0.
  for (const char* t : {"", "1x", " 1", "+1", "nan", "nan:7ff8", "nan:3ff0000000000000", "0x10"}) {
    EXPECT_FALSE(parse_exact_double(t)) << t;
  }
}

TEST(Escape, EveryByteSurvivesAndTheTextIsPrintable) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  const std::string text = escape_bytes(all);
  // Where char is signed, bytes from 128 up are negative and fail the lower bound; where it is
  // unsigned they fail the upper one.
  for (char c : text) EXPECT_TRUE(c >= 32 && c <= 126);
  EXPECT_EQ(unescape_bytes(text), all);
  EXPECT_EQ(escape_bytes("A\\B\x1b"), "A\\\\B\\x1B");
  // A backslash must be followed by another backslash or by x and two hex digits, and an
  // unprintable byte such as a tab may not appear unescaped.
  for (const char* bad : {"\\", "\\x", "\\x4", "\\xZZ", "\\q", "tab\there"}) {
    EXPECT_FALSE(unescape_bytes(bad)) << bad;
  }
}

TEST(Dates, ExpireDateTexts) {
  EXPECT_EQ(expire_date_text(0), "never");
  EXPECT_EQ(expire_date_text(19940315), "1994-03-15");
  EXPECT_EQ(expire_date_text(19941399), "19941399");  // not a date: shown raw
}

}  // namespace
}  // namespace quorvane::editor
