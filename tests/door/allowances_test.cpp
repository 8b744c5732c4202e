#include "door/allowances.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "door/call_state.h"
#include "door/serial/line.h"
#include "door/serial/serial_driver.h"
#include "door/terminal/terminal.h"
#include "tests/door/allowances_fixture.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using allowance_testing::AllowanceFixture;
using testing::InDirectory;
using testing::ScratchDir;

// ---- Ratio branch ----

struct RatioCase {
  // Also becomes the test's name, so it must be unique within its suite and hold only letters,
  // digits and underscores, as GoogleTest demands. FreeAreaToken can occur twice because the Files
  // and Bytes suites have different prefixes.
  const char* name;
  // The value 999 stands for no ratio: the screen then says "None" and the limit is not lowered.
  int ratio;
  std::map<int, std::string> door;  // 12, 13, 26 (files) and 28, 29, 30 (bytes)
  // May be null, in which case the default configuration is used.
  std::function<void(Config&)> configure;
  const char* files_in;
  const char* bytes_in;
  // Compared as exact text, blanks included. An untouched limit keeps its spelling ("20"), a
  // recalculated file limit gains a leading blank (" 7"), and a lowered byte limit has none
  // ("70000").
  const char* files_out;
  const char* bytes_out;
  std::vector<std::string> lines;   // whole lines that must be shown
  std::vector<std::string> absent;  // texts that must not be shown
};
// ctest shows the case by its name, not as a byte dump.
void PrintTo(const RatioCase& c, std::ostream* os) { *os << c.name; }

class RatioBranch : public AllowanceFixture, public ::testing::WithParamInterface<RatioCase> {};

// Feeds one case through the call. The limits are checked as stored text and the screen
// separately, because the two differ: the stored limit includes what was used today, the "Avail"
// figure does not.
TEST_P(RatioBranch, SetsTheLimitsAndShowsTheBlocks) {
  const RatioCase& c = GetParam();
  state.member.ratio = static_cast<std::int16_t>(c.ratio);
  door(c.door);
  // Must come before the call, since the configuration is read during it.
  if (c.configure) c.configure(state.config);
  limits(c.files_in, c.bytes_in);
  ratio_and_allowances(state);
  EXPECT_EQ(state.limits.files_per_day, c.files_out);
  EXPECT_EQ(state.limits.bytes_per_day, c.bytes_out);
  for (const std::string& line : c.lines)
    EXPECT_TRUE(shows_line(line)) << line << "\n" << transcript;
  for (const std::string& text : c.absent) EXPECT_FALSE(shows(text)) << text << "\n" << transcript;
}

// With ratio 3 this caller may still take 10 * 3 - 25 = 5 files. Having used 2 today, the daily
// limit becomes 5 + 2 = 7. The byte lines are all zero, so the byte allowance is 0.
const std::map<int, std::string> kRatio3Caller = {{12, "10"}, {13, "25"}, {26, "2"},
                                                  {28, "0"},  {29, "0"},  {30, "0"}};

// A limit is lowered when the ratio allows less than the rest of the day: in NotLowered 10 * 3 - 0
// = 30 is more than 20 - 1 = 19, so "20" stays. In FmaxRaisesAllowance one upload earns 3 files
// and fmax lifts that to 5. In Fmax5NoUploads the 25 files already taken outweigh it, so nothing
// is left and the limit falls to the 2 used. In LevelNotFoundNeverLowers the empty limit counts as
// 0, giving 0 - 2 = -2 files.
INSTANTIATE_TEST_SUITE_P(
    Files, RatioBranch,
    ::testing::Values(
        RatioCase{"Ratio3Lowered",
                  3,
                  kRatio3Caller,
                  nullptr,
                  "20",
                  "2000000",
                  " 7",
                  "0",
                  {"Your Ratio ---=> 3 To 1", "Daily files --=> 20", "Files Used ---=> 2",
                   "Files Avail --=> 5 < Limit Adjusted DOWN Because Of Ratio >"},
                  {"Files Extra"}},
        RatioCase{"Fmax5NoUploads",
                  3,
                  {{12, "0"}, {13, "25"}, {26, "2"}},
                  [](Config& c) { c.fmax = 5; },
                  "20",
                  "",
                  " 2",
                  "",
                  {"Files Avail --=> 0 < Limit Adjusted DOWN Because Of Ratio >"},
                  {}},
        RatioCase{"FmaxRaisesAllowance",
                  3,
                  {{12, "1"}, {13, "0"}, {26, "0"}},
                  [](Config& c) { c.fmax = 5; },
                  "20",
                  "",
                  " 5",
                  "",
                  {"Files Avail --=> 5 < Adjusted For Insufficient Uploads >"},
                  {}},
        RatioCase{"NotLowered",
                  3,
                  {{12, "10"}, {13, "0"}, {26, "1"}},
                  nullptr,
                  "20",
                  "",
                  "20",
                  "",
                  {"Files Avail --=> 19 < Today >"},
                  {}},
        RatioCase{"NoRatio",
                  999,
                  kRatio3Caller,
                  nullptr,
                  "20",
                  "2000000",
                  "20",
                  "2000000",
                  {"Your Ratio ---=> None", "Files Avail --=> 18 < Today >",
                   "Bytes Avail --=> 2,000,000 < Today >"},
                  {"To 1"}},
        RatioCase{"NoRatioExtraFromEfile",
                  999,
                  {{12, "10"}, {13, "4"}, {26, "2"}},
                  [](Config& c) {
                    // Without a ratio the extra is worked out from efile instead: 10 uploads * 2 -
                    // 4 downloads = 16.
                    c.efile = 2;
                    // Turns the extra on, which is added to the limit: 20 + 16 = 36, less the 2
                    // used shows 34. In ExceedAddsExtraToLoweredLimit the ratio itself gives 10 *
                    // 2 - 4 = 16, so the limit is first lowered to 16 and then raised by the same
                    // 16 to 32.
                    c.fceed = "Y";
                  },
                  "20",
                  "",
                  " 36",
                  "",
                  {"Files Avail --=> 34 < Today >", "Files Extra --=> 16"},
                  {}},
        RatioCase{
            "ExceedAddsExtraToLoweredLimit",
            2,
            {{12, "10"}, {13, "4"}, {26, "0"}},
            [](Config& c) { c.fceed = "Y"; },
            "20",
            "",
            " 32",
            "",
            {"Files Avail --=> 32 < Limit Adjusted DOWN Because Of Ratio >", "Files Extra --=> 16"},
            {}},
        RatioCase{"FreeAreaToken",
                  1,
                  {{12, "0"}, {13, "5"}, {26, "0"}},
                  [](Config& c) {
                    // The extra is 0 * 1 - 5, shown as 0, so there is nothing to add to an
                    // allowance that is already used up.
                    c.fceed = "Y";
                    // Together with fceed this replaces the exhausted limit by the token "1" and
                    // leaves the available figure blank. FreeAreaNeedsExceed shows that farea
                    // alone has no such effect: the limit is then " 0" with the usual lowered
                    // note.
                    c.farea = "Y";
                  },
                  "20",
                  "",
                  "1",
                  "",
                  {"Files Avail --=>  < Download From Free Areas ONLY >", "Files Extra --=> 0"},
                  {}},
        RatioCase{"FreeAreaNeedsExceed",
                  1,
                  {{12, "0"}, {13, "5"}, {26, "0"}},
                  [](Config& c) { c.farea = "Y"; },
                  "20",
                  "",
                  " 0",
                  "",
                  {"Files Avail --=> 0 < Limit Adjusted DOWN Because Of Ratio >"},
                  {"Free Areas"}},
        RatioCase{"FileRatioOff",
                  3,
                  kRatio3Caller,
                  [](Config& c) { c.fratio = "N"; },
                  "20",
                  "",
                  "20",
                  "",
                  {"Files Avail --=> 18 < Today >"},
                  {"Daily files", "Files Used"}},
        RatioCase{"FileRatioOffTokenStillApplies",
                  3,
                  {{12, "0"}, {13, "0"}, {26, "0"}},
                  [](Config& c) {
                    // Switching the file ratio off drops the "Daily files" and "Files Used" lines
                    // and stops the lowering, so FileRatioOff shows 20 - 2 = 18 although the ratio
                    // would allow only 5. Here the limit is empty and nothing is left, and the
                    // token is still set.
                    c.fratio = "N";
                    c.fceed = "Y";
                    c.farea = "Y";
                  },
                  "",
                  "",
                  "1",
                  "",
                  {"Files Avail --=>  < Download From Free Areas ONLY >"},
                  {"Daily files"}},
        RatioCase{"LevelNotFoundNeverLowers",
                  3,
                  kRatio3Caller,
                  nullptr,
                  "",
                  "",
                  "",
                  "",
                  {"Daily files --=> ", "Files Avail --=> -2 < Today >",
                   "Bytes Avail --=> 0 < Limit Adjusted DOWN Because Of Ratio >"},
                  {}},
        RatioCase{"FileExtraHeldInSinglePrecision",
                  999,
                  {{12, "1"}, {13, "0"}, {26, "0"}},
                  [](Config& c) {
                    // 0.1 has no exact single-precision value; the nearest is 0.10000000149011612.
                    // Added to 20 it gives the long text expected for the limit, while the screen
                    // shows the short .1. Sums done wholly in double precision would give 20.1 and
                    // fail.
                    c.efile = 0.1f;
                    c.fceed = "Y";
                  },
                  "20",
                  "",
                  " 20.10000000149012",
                  "",
                  {"Files Extra --=> .1"},
                  {}}),
    [](const ::testing::TestParamInfo<RatioCase>& info) { return std::string(info.param.name); });

// Uploads and downloads are in kilobytes and are multiplied by 1000. Lowered gives (100 * 3 - 250)
// * 1000 = 50,000 available, and adding the 20,000 used today makes the limit 70000. In
// BmaxRaisesAllowance bmax is in kilobytes too, so 500 becomes 500,000.
INSTANTIATE_TEST_SUITE_P(
    Bytes, RatioBranch,
    ::testing::Values(
        RatioCase{"Lowered",
                  3,
                  {{12, "100"}, {28, "20000"}, {29, "100"}, {30, "250"}},
                  nullptr,
                  "",
                  "2000000",
                  "",
                  "70000",
                  {"Daily Bytes --=> 2,000,000", "Bytes Used ---=> 20,000",
                   "Bytes Avail --=> 50,000 < Limit Adjusted DOWN Because Of Ratio >"},
                  {"Bytes Extra"}},
        RatioCase{"BmaxRaisesAllowance",
                  3,
                  {{28, "0"}, {29, "0"}, {30, "0"}},
                  [](Config& c) { c.bmax = 500; },
                  "",
                  "2000000",
                  "",
                  "500000",
                  {"Bytes Avail --=> 500,000 < Adjusted For Insufficient Uploads >"},
                  {}},
        RatioCase{"FreeAreaToken",
                  1,
                  {{28, "0"}, {29, "0"}, {30, "5"}},
                  [](Config& c) {
                    c.bceed = "Y";
                    // The byte token is "1000", not the "1" used for files.
                    c.farea = "Y";
                  },
                  "",
                  "2000000",
                  "",
                  "1000",
                  {"Bytes Avail --=>  < Download From Free Areas ONLY >", "Bytes Extra --=> 0"},
                  {}},
        RatioCase{"NoRatioExtraFromEbyte",
                  999,
                  {{28, "0"}, {29, "100"}, {30, "50"}},
                  [](Config& c) {
                    // The extra is (100 * 2 - 50) * 1000 = 150,000 bytes, which lifts the limit
                    // from 2,000,000 to 2,150,000.
                    c.ebyte = 2;
                    c.bceed = "Y";
                  },
                  "",
                  "2000000",
                  "",
                  " 2150000",
                  {"Bytes Avail --=> 2,150,000 < Today >", "Bytes Extra --=> 150,000"},
                  {}},
        RatioCase{"ByteRatioOff",
                  3,
                  {{28, "5"}, {29, "0"}, {30, "9"}},
                  [](Config& c) { c.bratio = "N"; },
                  "",
                  "2000000",
                  "",
                  "2000000",
                  {"Bytes Avail --=> 1,999,995 < Today >"},
                  {"Daily Bytes", "Bytes Used"}}),
    [](const ::testing::TestParamInfo<RatioCase>& info) { return std::string(info.param.name); });

// The parameterised cases look for lines anywhere, so this test alone fixes the order and the full
// set of lines in the transcript: ratio, status, files, then bytes.
TEST_F(AllowanceFixture, RatioBranchShowsItsLinesInOrder) {
  door(kRatio3Caller);
  limits("20", "2000000");
  // A mark left over from a bank account, here so that the last check can see it being cleared.
  state.member.bank_end_mark = 17000;
  ratio_and_allowances(state);
  EXPECT_EQ(transcript,
            "Your Ratio ---=> 3 To 1\n"
            "User Status --=> MEMBER\n"
            "Daily files --=> 20\n"
            "Files Used ---=> 2\n"
            "Files Avail --=> 5 < Limit Adjusted DOWN Because Of Ratio >\n"
            "Daily Bytes --=> 2,000,000\n"
            "Bytes Used ---=> 0\n"
            "Bytes Avail --=> 0 < Limit Adjusted DOWN Because Of Ratio >\n");
  EXPECT_EQ(state.member.bank_end_mark, 0);
}

// The ratio line is written before the configured ratio replaces a stored 0. The screen therefore
// says "0 To 1" while the sums, and the member afterwards, use 3.
TEST_F(AllowanceFixture, StoredRatioZeroIsShownThenSettledForTheSums) {
  state.member.ratio = 0;
  state.config.ratio = 3;
  door(kRatio3Caller);
  limits("20", "");
  ratio_and_allowances(state);
  EXPECT_TRUE(shows_line("Your Ratio ---=> 0 To 1"));
  EXPECT_EQ(state.member.ratio, 3);
  EXPECT_EQ(state.limits.files_per_day, " 7");  // the ratio 3 sums
}

// Field eleven has index 10. The ratio path sets it to "N" when the list reaches that far, and it
// must not lengthen a shorter list to do so.
TEST_F(AllowanceFixture, FieldElevenSetOnlyWhereTheHostHasIt) {
  limits("20", "");
  state.limits.level_fields = {"20", "2", "3", "20", "5", "6", "", "8", "9", "10", "Y", "12"};
  ratio_and_allowances(state);
  EXPECT_EQ(state.limits.level_fields[10], "N");

  state.limits.level_fields = {"20", "2", "3", "20"};
  ratio_and_allowances(state);
  EXPECT_EQ(state.limits.level_fields.size(), 4u);

  // In the keyword layout the field is left alone even though the list is long enough.
  state.limits.layout = LimitsLayout::kKeyword;
  state.limits.level_fields = std::vector<std::string>(20);
  ratio_and_allowances(state);
  EXPECT_EQ(state.limits.level_fields[10], "");
}

// 1E300 is far above the single-precision maximum of about 3.4E38. The test asks only that the
// call finishes and shows the extra line, not for a particular amount.
TEST_F(AllowanceFixture, HugeDoorAmountsStayDefined) {
  state.member.ratio = 999;
  state.config.efile = 1;
  state.config.fceed = "Y";
  door({{12, "1E300"}, {13, "0"}});
  limits("20", "");
  ratio_and_allowances(state);
  EXPECT_TRUE(shows("Files Extra --=> ")) << transcript;
}

}  // namespace
}  // namespace quorvane
