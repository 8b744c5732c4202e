/*
 * Fixes how numbers are read from and written to the board's text files, and how they are rounded
 * and narrowed to 16 bits. Reading is lenient: it takes the longest number at the front and gives
 * 0 when there is none. Writing has one form for singles, one for doubles and one that keeps whole
 * doubles readable without loss, so that text written here can be read back. The rounding tests
 * matter to the 16-bit ones, since a value is rounded before its range is checked.
 */
#include "common/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "common/text.h"

namespace quorvane {
namespace {

TEST(NumericValue, ReadsTheWayTheBoardFilesWriteNumbers) {
  struct Case {
    const char* text;
    double value;
  };
  // Blanks, tabs and line ends are skipped even between digits, so "1 2 3" is 123. Reading stops
  // at the first character that cannot continue the number, and an exponent without digits is
  // dropped: "1E+" is 1. Hex is taken as a signed 16-bit value, so &HFFFF is -1. The last string
  // is split because "\x015" would be read as one escape.
  const Case cases[] = {
      {"", 0},
      {"abc", 0},
      {"42", 42},
      {"  41  ", 41},
      {"-7", -7},
      {"+3", 3},
      {"1 2 3", 123},
      {"\t5\n0", 50},
      {"3 files", 3},
      {"2.5", 2.5},
      {".5", 0.5},
      {"-.25", -0.25},
      {"1E3", 1000},
      {"1e3", 1000},
      {"1D3", 1000},
      {"2.5E-1", 0.25},
      {"1E", 1},
      {"1E+", 1},
      {"E5", 0},
      {".", 0},
      {"-", 0},
      {"12-3", 12},
      {"1.2.3", 1.2},
      {"1E-0000000002", 0.01},
      {"5D00000000003", 5000},
      {"&H10", 16},
      {"&HFF", 255},
      {"&HFFFF", -1},
      {"&O17", 15},
      {"&h1f", 31},
      {"2000000", 2000000},
      {"1,234", 1},
      {"\x01"
       "5",
       0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(numeric_value(c.text), c.value) << c.text;
}

TEST(NumericValue, HugeExponentsDoNotCrash) {
  // The exponent has more digits than a 32-bit int can hold, so it must be limited while it is
  // read, not just when it is applied.
  EXPECT_TRUE(std::isinf(numeric_value("1E999999999999")));
  EXPECT_EQ(numeric_value("1E-999999999"), 0.0);
  // numeric_value gives 0 for both "0" and "x1"; has_number is what tells them apart.
  EXPECT_TRUE(has_number("0"));
  EXPECT_FALSE(has_number("x1"));
  EXPECT_FALSE(has_number(""));
}

TEST(NumberText, SinglePrecisionForms) {
  struct Case {
    float v;
    const char* plain;
    const char* blank;
  };
  // Singles show at most seven digits: 1234567 is written out, 12345678 becomes 1.234568E+07. A
  // fraction has no zero before its point, and 1/30 goes to exponent form because .03333334 needs
  // eight places. The blank form puts a blank where a minus sign would stand.
  const Case cases[] = {
      {0, "0", " 0"},
      {20, "20", " 20"},
      {-5, "-5", "-5"},
      {0.5f, ".5", " .5"},
      {-0.5f, "-.5", "-.5"},
      {2.5f, "2.5", " 2.5"},
      {1234567, "1234567", " 1234567"},
      {12345678, "1.234568E+07", " 1.234568E+07"},
      {1e7f, "1E+07", " 1E+07"},
      {1.0f / 3, ".3333333", " .3333333"},
      {1.0f / 30, "3.333334E-02", " 3.333334E-02"},
      {0.1f, ".1", " .1"},
      {0.001f, ".001", " .001"},
      {1e-10f, "1E-10", " 1E-10"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(single_text(c.v, NumberForm::kPlain), c.plain);
    EXPECT_EQ(single_text(c.v, NumberForm::kLeadingBlank), c.blank);
  }
}

TEST(NumberText, DoublePrecisionForms) {
  struct Case {
    double v;
    const char* plain;
  };
  // Doubles keep sixteen digits and use D for the exponent, so 1e16, with seventeen, is the first
  // power of ten written as 1D+16.
  const Case cases[] = {
      {1234000, "1234000"},
      {19940315, "19940315"},
      {90000010, "90000010"},
      {-1, "-1"},
      {0.25, ".25"},
      {1234567890123456.0, "1234567890123456"},
      {1e16, "1D+16"},
      {12345678901234567.0, "1.234567890123457D+16"},
      {0.1, ".1"},
      {1e-20, "1D-20"},
  };
  for (const Case& c : cases) EXPECT_EQ(double_text(c.v, NumberForm::kPlain), c.plain);
  EXPECT_EQ(double_text(5000, NumberForm::kLeadingBlank), " 5000");
  EXPECT_EQ(double_text(-1, NumberForm::kLeadingBlank), "-1");
}

// The old-member line's form: a whole double keeps every digit, so it reads back the same.
TEST(NumberText, WholeDoublesKeepTheirFullDigits) {
  struct Case {
    double v;
    const char* text;
  };
  // The text need not be the exact value. 9007199254740993 is stored as 2^53, and four times that
  // is 36028797018963968; the expected text ends in 70, which is near enough to read back as the
  // same double.
  const Case cases[] = {
      {12345678901234567.0, " 12345678901234568"},  // the double nearest, all 17 digits
      {1e16, " 10000000000000000"},
      {-1e16, "-10000000000000000"},
      {9007199254740993.0 * 4, " 36028797018963970"},
      {1e20, " 100000000000000000000"},
      {1234567890123456.0, " 1234567890123456"},  // below 1e16: as double_text
      {19940315, " 19940315"},
      {0.25, " .25"},  // not whole: as double_text
      {1.5e16 + 0.0, " 15000000000000000"},
  };
  for (const Case& c : cases) {
    const std::string text = whole_double_text(c.v, NumberForm::kLeadingBlank);
    EXPECT_EQ(text, c.text) << c.v;
    const double back = numeric_value(text);
    // Comparing bytes demands the identical double, where EXPECT_DOUBLE_EQ would let a value a few
    // units off in the last place pass.
    EXPECT_EQ(std::memcmp(&back, &c.v, sizeof back), 0) << text;
  }
  EXPECT_EQ(whole_double_text(1e16, NumberForm::kPlain), "10000000000000000");
}

TEST(NumberText, NonFiniteValuesAreWrittenWithoutCrashing) {
  EXPECT_FALSE(double_text(std::numeric_limits<double>::quiet_NaN(), NumberForm::kPlain).empty());
  EXPECT_FALSE(double_text(std::numeric_limits<double>::infinity(), NumberForm::kPlain).empty());
}

TEST(Rounding, HalvesGoToTheEvenNeighbour) {
  struct Case {
    double v, r;
  };
  // EXPECT_EQ treats -0.0 and 0 as equal, so the sign of a zero result is left to the next test.
  const Case cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {2.4, 2}, {2.6, 3}};
  for (const Case& c : cases) EXPECT_EQ(round_half_even(c.v), c.r) << c.v;
}

TEST(Rounding, AgreesBitForBitWithTheLibraryOnEveryKindOfDouble) {
  // These defeat the shortcut of adding 0.5 and taking the floor: 0.49999999999999994 plus 0.5
  // rounds up to 1. 4503599627370495.5 is the largest double with a fraction, and from 2^52 up a
  // value must come back unchanged.
  std::vector<double> values = {0.0,
                                -0.0,
                                0.49999999999999994,
                                -0.49999999999999994,
                                4503599627370495.5,
                                -4503599627370495.5,
                                4503599627370497.0,
                                9007199254740993.0,
                                1e300,
                                -1e300,
                                5e-324,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity()};
  // The fixed seed makes a failure repeatable. Random bit patterns bring in huge, tiny and NaN
  // values but hardly ever a tie, so quarters from -25000 to 25000 are added to supply many
  // halves.
  std::mt19937_64 rng(52);
  for (int i = 0; i < 200000; ++i) {
    std::uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    values.push_back(v);
    values.push_back(static_cast<double>(static_cast<std::int64_t>(rng() % 200001) - 100000) / 4);
  }
  for (double v : values) {
    const double got = round_half_even(v), want = std::nearbyint(v);
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got)) << v;
      continue;
    }
    // Bits are compared so that -0.5 must give -0.0, as nearbyint does in the default rounding
    // mode.
    std::uint64_t a, b;
    std::memcpy(&a, &got, sizeof a);
    std::memcpy(&b, &want, sizeof b);
    ASSERT_EQ(a, b) << v;
  }
}

TEST(Int16Fit, NeverWraps) {
  EXPECT_EQ(fit_int16(32767.4), 32767);
  EXPECT_EQ(fit_int16(-32768), -32768);
  // Rounding comes first: 32767.4 becomes 32767 and fits, 32767.6 becomes 32768 and does not.
  EXPECT_FALSE(fit_int16(32767.6).has_value());
  EXPECT_FALSE(fit_int16(-90000000).has_value());
  EXPECT_FALSE(fit_int16(std::numeric_limits<double>::quiet_NaN()).has_value());
  EXPECT_FALSE(fit_int16(std::numeric_limits<double>::infinity()).has_value());
  bool refused = false;
  // A value that does not fit leaves the second argument, 12, as the result. The flag is written
  // on success too, so it can be reused without being cleared.
  EXPECT_EQ(store_int16(70000, 12, &refused), 12);
  EXPECT_TRUE(refused);
  EXPECT_EQ(store_int16(20.5, 12, &refused), 20);
  EXPECT_FALSE(refused);
}

TEST(Text, TrimUpperAndFixedFields) {
  // Only blanks are trimmed: the tab stays, and so does the blank before it.
  EXPECT_EQ(trim("  a b \t "), "a b \t");
  EXPECT_EQ(trim_left("  x "), "x ");
  EXPECT_EQ(trim_right("  x  "), "  x");
  // Bytes above 127 pass through unchanged, whatever the code page.
  EXPECT_EQ(upper("abc\x82z1"), "ABC\x82Z1");
  EXPECT_EQ(fixed_field("abc", 5), "abc  ");
  EXPECT_EQ(fixed_field("abcdef", 3), "abc");
}

}  // namespace
}  // namespace quorvane
