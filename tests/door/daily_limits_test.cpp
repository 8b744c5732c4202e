/*
 * Checks parsing of a daily-limits table for one level key, rewriting of the table in memory, and
 * both steps on a real file. Parsing cases feed lines to parse_daily_limits and compare the
 * result; rewriting cases change the limit strings in that result and hand it back with the table
 * to rewrite_daily_limits. The fixture cases call read_daily_limits and then
 * write_back_daily_limits on one CallState, which carries the parsed limits from the first step to
 * the second, so the read has to come first. The last case runs that pair in two forked processes
 * against one file.
 */
#include "door/daily_limits.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "door/call_state.h"
#include "door/terminal/terminal.h"
#include "platform/files.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::read_bytes;
using testing::ScratchDir;
using testing::write_bytes;

std::vector<std::string> lines_of(std::initializer_list<const char*> lines) {
  return std::vector<std::string>(lines.begin(), lines.end());
}

// ---- Reading ----

struct ReadCase {
  const char* name;
  std::vector<std::string> table;
  const char* key;
  LimitsLayout layout;
  bool found;
  // Limits are compared as text, so " 5" and "5" are different results. An empty string means that
  // the line, or the whole table, gave no value.
  const char* files;
  const char* bytes;
  // A positional line counts the fields it really has, a keyword line counts at least 20 because
  // short ones are padded, and a level that is not found gives 0.
  int field_count;
};
// ctest shows the case by its name, not as a byte dump.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadTable : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadTable, KeepsTheCallersValues) {
  const ReadCase& c = GetParam();
  DailyLimits limits = parse_daily_limits(c.table, c.key);
  EXPECT_EQ(limits.layout, c.layout);
  EXPECT_EQ(limits.level_found, c.found);
  EXPECT_EQ(limits.files_per_day, c.files);
  EXPECT_EQ(limits.bytes_per_day, c.bytes);
  EXPECT_EQ(limits.field_count, c.field_count);
  EXPECT_EQ(limits.level_key, c.key);
  // Holds for the not-found cases too: table_read says that there was a table to parse, while
  // level_found says whether the key was in it.
  EXPECT_TRUE(limits.table_read);
}

// Positional lines hold the file limit at index 3 and the byte limit at index 6, so
// "20,60,30,5,,,2000000" gives "5" and "2000000". The keyword layout applies when MPC, in either
// case, appears on the level line or before it; a marker further down comes too late. There KB is
// multiplied by 1000, so KB=2.5 reads as "2500", and a repeated keyword takes its last value. Keys
// match as text: "020" is not level "20", and "1" does not match "10".
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadTable,
    ::testing::Values(
        ReadCase{"Positional", lines_of({"10,1,1,9,,,9", "20,60,30,5,,,2000000"}), "20",
                 LimitsLayout::kPositional, true, "5", "2000000", 7},
        ReadCase{"LevelOneBeforeTen", lines_of({"1,0,0,3,,,100", "10,0,0,7,,,900"}), "1",
                 LimitsLayout::kPositional, true, "3", "100", 7},
        ReadCase{"LevelTenBeforeOne", lines_of({"10,0,0,7,,,900", "1,0,0,3,,,100"}), "1",
                 LimitsLayout::kPositional, true, "3", "100", 7},
        ReadCase{"LevelIsTextNotNumber", lines_of({"020,0,0,7,,,900"}), "20",
                 LimitsLayout::kPositional, false, "", "", 0},
        ReadCase{"IndentedLowerCaseBlankBeforeComma", lines_of({"   20 ,a,b, 5,e,f,77"}), "20",
                 LimitsLayout::kPositional, true, " 5", "77", 7},
        ReadCase{"ShortLineGivesNoBytes", lines_of({"20,1,2,5"}), "20", LimitsLayout::kPositional,
                 true, "5", "", 4},
        ReadCase{"LineWithoutCommaIsTheLevelAlone", lines_of({"20"}), "20",
                 LimitsLayout::kPositional, true, "", "", 1},
        ReadCase{"MoreThanTwentyFieldsAllKept",
                 lines_of({"20,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22"}), "20",
                 LimitsLayout::kPositional, true, "4", "7", 22},
        ReadCase{"Keyword", lines_of({"MPC TABLE", "20,DLPD=5,KB=2000,VWR=3,VER=1"}), "20",
                 LimitsLayout::kKeyword, true, "5", "2000000", 20},
        ReadCase{"KeywordLowerCaseEntry", lines_of({"mpc", "20,dlpd=5,kb=2"}), "20",
                 LimitsLayout::kKeyword, true, "5", "2000", 20},
        ReadCase{"KeywordBlankAfterCommaNotRecognised", lines_of({"MPC", "20,DLPD=5, KB=2000"}),
                 "20", LimitsLayout::kKeyword, true, "5", "", 20},
        ReadCase{"KeywordBlankBeforeEqualsRecognised", lines_of({"MPC", "20,DLPD =5"}), "20",
                 LimitsLayout::kKeyword, true, "5", "", 20},
        ReadCase{"KeywordLaterEntryWins", lines_of({"MPC", "20,DLPD=5,KB=1,DLPD=7,KB=2.5"}), "20",
                 LimitsLayout::kKeyword, true, "7", "2500", 20},
        ReadCase{"KeywordValueNotANumber", lines_of({"MPC", "20,DLPD=X"}), "20",
                 LimitsLayout::kKeyword, true, "0", "", 20},
        ReadCase{"MarkerOnTheLevelLineItself", lines_of({"20,DLPD=4,MPC=1"}), "20",
                 LimitsLayout::kKeyword, true, "4", "", 20},
        ReadCase{"MarkerOnlyAfterTheLevelLine", lines_of({"20,60,30,5,,,2000000", "MPC"}), "20",
                 LimitsLayout::kPositional, true, "5", "2000000", 7},
        ReadCase{"KeywordFirstLevelLineOnly", lines_of({"MPC", "20,DLPD=5", "20,DLPD=9"}), "20",
                 LimitsLayout::kKeyword, true, "5", "", 20},
        ReadCase{"KeywordMoreThanTwentyEntriesKept",
                 lines_of({"MPC",
                           "20,A=1,A=2,A=3,A=4,A=5,A=6,A=7,A=8,A=9,A=10,A=11,A=12,A=13,"
                           "A=14,A=15,A=16,A=17,A=18,A=19,A=20,DLPD=6"}),
                 "20", LimitsLayout::kKeyword, true, "6", "", 22},
        ReadCase{"KeywordNotFound", lines_of({"MPC", "10,DLPD=5"}), "20", LimitsLayout::kKeyword,
                 false, "", "", 0}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(ReadTable, PositionalKeepsEmptyFieldsAndKeywordPadsToTwentyEntries) {
  DailyLimits positional = parse_daily_limits(lines_of({"20,60,30,5,,,2000000"}), "20");
  EXPECT_EQ(positional.level_fields,
            (std::vector<std::string>{"20", "60", "30", "5", "", "", "2000000"}));

  DailyLimits keyword =
      parse_daily_limits(lines_of({"MPC", "20,DLPD=5,KB=2000,VWR=3,VER=1"}), "20");
  // Stops the test here on a wrong size, because the lines below index up to element 19.
  ASSERT_EQ(keyword.level_fields.size(), 20u);
  // Index 0 is the level itself, so the four entries sit at 1 to 4 and the padding starts at 5.
  EXPECT_EQ(keyword.level_fields[4], "VER=1");
  for (std::size_t i = 5; i < 20; ++i) EXPECT_EQ(keyword.level_fields[i], "") << i;
  EXPECT_EQ(keyword.vwr, 3);
  EXPECT_EQ(keyword.ver, 1);
}

// ---- Rewriting ----

struct RewriteCase {
  const char* name;
  std::vector<std::string> table;
  const char* key;
  const char* files;  // new files-per-day limit (nullptr: as read)
  const char* bytes;  // new bytes-per-day limit (nullptr: as read)
  // The whole table is expected, not just the level's line, because a rewrite normalises every
  // line: letters go to upper case, leading spaces are removed but a leading tab stays, and one
  // trailing comma is dropped, so "y,," becomes "Y,".
  std::vector<std::string> expected;
};
// ctest shows the case by its name, not as a byte dump.
void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }

class RewriteTable : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(RewriteTable, WritesTheChangedLine) {
  const RewriteCase& c = GetParam();
  DailyLimits limits = parse_daily_limits(c.table, c.key);
  // With nullptr the value from the parse stays in place, so the case shows what a rewrite does to
  // a limit nobody changed.
  if (c.files) limits.files_per_day = c.files;
  if (c.bytes) limits.bytes_per_day = c.bytes;
  EXPECT_EQ(rewrite_daily_limits(c.table, limits), c.expected);
}

// In the keyword layout the byte limit goes back to kilobytes, rounded down: " 1234567" gives
// KB=1234. The factor is the single-precision 0.001, which is slightly too large, so 21053999
// comes to just over 21054 where an exact division would give 21053. When a level has two lines,
// both are replaced by the one built from the first, and the conversion must happen once: 1500000
// becomes 1500 on both lines, not 1 on the second. Limits without a field or keyword to hold them
// are not added.
INSTANTIATE_TEST_SUITE_P(
    Cases, RewriteTable,
    ::testing::Values(
        RewriteCase{"PositionalLowered", lines_of({"20,60,30,5,,,2000000"}), "20", " 3", "1500000",
                    lines_of({"20,60,30, 3,,,1500000"})},
        RewriteCase{"KeywordLowered", lines_of({"MPC", "20,DLPD=5,KB=2000,VWR=3,VER=1"}), "20",
                    " 3", "1500000", lines_of({"MPC", "20,DLPD=3,KB=1500,VWR=3,VER=1"})},
        RewriteCase{"KeywordKilobytesRoundedDown", lines_of({"MPC", "20,KB=2000"}), "20", nullptr,
                    " 1234567", lines_of({"MPC", "20,KB=1234"})},
        RewriteCase{"KeywordSinglePrecisionFactor", lines_of({"MPC", "20,KB=1"}), "20", nullptr,
                    "21053999", lines_of({"MPC", "20,KB=21054"})},
        RewriteCase{"PositionalTokens", lines_of({"20,60,30,5,,,2000000"}), "20", "1", "1000",
                    lines_of({"20,60,30,1,,,1000"})},
        RewriteCase{"KeywordTokens", lines_of({"MPC", "20,DLPD=5,KB=2000"}), "20", "1", "1000",
                    lines_of({"MPC", "20,DLPD=1,KB=1"})},
        RewriteCase{"KeywordKeyTrailingBlankDropped", lines_of({"MPC", "20,DLPD =5,X = 1"}), "20",
                    "2", nullptr, lines_of({"MPC", "20,DLPD=2,X = 1"})},
        RewriteCase{"KeywordWithoutKbGetsNone", lines_of({"MPC", "20,DLPD=5"}), "20", "2",
                    "1500000", lines_of({"MPC", "20,DLPD=2"})},
        RewriteCase{"KeywordBlankEntriesDropped", lines_of({"MPC", "20,,DLPD=5, ,X"}), "20", "2",
                    nullptr, lines_of({"MPC", "20,DLPD=2,X"})},
        RewriteCase{"KeywordTwoLevelLinesConvertedOnce",
                    lines_of({"MPC", "20,DLPD=5,KB=2000", "10,KB=9", "20,DLPD=6,KB=3000"}), "20",
                    " 3", "1500000",
                    lines_of({"MPC", "20,DLPD=3,KB=1500", "10,KB=9", "20,DLPD=3,KB=1500"})},
        RewriteCase{"PositionalTwoLevelLinesSameLine", lines_of({"20,1,1,5,,,9", "20,2,2,6,,,8"}),
                    "20", "4", nullptr, lines_of({"20,1,1,4,,,9", "20,1,1,4,,,9"})},
        RewriteCase{"OtherLevelsOnlyNormalised",
                    lines_of({"  10,a,b,9,,,x", "\t1,c", "20,60,30,5,,,2000000", "   mpc later"}),
                    "1", "2", "3",
                    lines_of({"10,A,B,9,,,X", "\t1,C", "20,60,30,5,,,2000000", "MPC LATER"})},
        RewriteCase{"LevelOneNeverChangesLevelTen", lines_of({"10,0,0,7,,,900", "1,0,0,3,,,100"}),
                    "1", "1", "50", lines_of({"10,0,0,7,,,900", "1,0,0,1,,,50"})},
        RewriteCase{"OneTrailingCommaRemoved", lines_of({"x,", "y,,", "10,a,b,"}), "20", nullptr,
                    nullptr, lines_of({"X", "Y,", "10,A,B"})},
        RewriteCase{"NotFoundOnlyNormalised", lines_of({"  10,a,", "mpc"}), "20", "1", "1",
                    lines_of({"10,A", "MPC"})},
        RewriteCase{"LineWithoutCommaStaysAsItIs", lines_of({"20"}), "20", "3", "5",
                    lines_of({"20"})},
        RewriteCase{"ShortPositionalLineGetsNoLimitFields", lines_of({"20,1,2"}), "20", "3", "5",
                    lines_of({"20,1,2"})}),
    [](const ::testing::TestParamInfo<RewriteCase>& info) { return std::string(info.param.name); });

TEST(RewriteTable, KeywordKeepsVwrAndVerAsRead) {
  std::vector<std::string> table = lines_of({"MPC", "20,VWR=3.5,VER=-2,DLPD=5"});
  DailyLimits limits = parse_daily_limits(table, "20");
  // The fractional and negative values must survive as text. The single line still ends in a comma
  // here, while the lines from rewrite_daily_limits have lost it.
  EXPECT_EQ(rewritten_level_line(limits), "20,VWR=3.5,VER=-2,DLPD=5,");
}

TEST(RewriteTable, PositionalFieldElevenAsSet) {
  std::vector<std::string> table = lines_of({"20,2,3,4,5,6,7,8,9,10,Y,12"});
  DailyLimits limits = parse_daily_limits(table, "20");
  // Index 10 is the eleventh field. A positional line is written from level_fields, so an edit
  // there reaches the table even though it is not one of the two limits.
  limits.level_fields[10] = "N";
  EXPECT_EQ(rewrite_daily_limits(table, limits), lines_of({"20,2,3,4,5,6,7,8,9,10,N,12"}));
}

// ---- The two steps on files ----

struct TableFixture : ::testing::Test {
  ScratchDir dir;
  std::string transcript;
  // The terminal keeps a pointer to transcript, so transcript is declared first and outlives it.
  // Messages for the local screen can then be compared as a string.
  Terminal term{nullptr, nullptr, &transcript};
  CallState state;

  void SetUp() override {
    // The directory line carries its own trailing slash, and it must lead to the same file that
    // table() names.
    state.door.line(DoorLine::kHostDirectory) = dir.path() + "/";
    state.door.line(DoorLine::kSecurityLevel) = "20";
    state.terminal = &term;
  }
  std::string table() const { return dir.file("DAILYLMT.DAT"); }
};

TEST_F(TableFixture, RoundTripWritesCrLfLinesAndKeepsOtherLevels) {
  // Mixes CR LF and bare LF endings, a trailing comma and a final 0x1a end mark. The rewritten
  // file has CR LF on each line and no end mark.
  write_bytes(table(), "  10,1,1,9,,,9\r\n20,60,30,5,,,2000000,\n1,x\r\n\x1a");
  read_daily_limits(state);
  EXPECT_EQ(transcript, "");
  state.limits.files_per_day = " 3";
  state.limits.bytes_per_day = "1500000";
  write_back_daily_limits(state);
  EXPECT_EQ(read_bytes(table()), "10,1,1,9,,,9\r\n20,60,30, 3,,,1500000\r\n1,X\r\n");
}

TEST_F(TableFixture, LevelNotFoundIsReportedLocallyAndTableOnlyNormalised) {
  write_bytes(table(), "  10,a,b,\r\n");
  read_daily_limits(state);
  EXPECT_EQ(transcript, "LEVEL NOT FOUND IN Dailylmt.dat\n");
  EXPECT_FALSE(state.limits.level_found);
  EXPECT_EQ(state.limits.files_per_day, "");
  // A level that is not in the table does not stop the write-back: the file is still rewritten,
  // with only the normalising applied.
  write_back_daily_limits(state);
  EXPECT_EQ(read_bytes(table()), "10,A,B\r\n");
}

TEST_F(TableFixture, MissingTableIsReportedAndNeverCreated) {
  read_daily_limits(state);
  EXPECT_NE(transcript.find("DAILYLMT.DAT not found"), std::string::npos) << transcript;
  EXPECT_EQ(transcript.find("LEVEL NOT FOUND"), std::string::npos);
  EXPECT_FALSE(state.limits.table_read);
  EXPECT_EQ(state.limits.bytes_per_day, "");
  // A limit set after the failed read gives the write-back something to store, and even then it
  // must not create the table.
  state.limits.bytes_per_day = "1000";
  write_back_daily_limits(state);
  EXPECT_FALSE(testing::exists(table()));
}

TEST_F(TableFixture, TableRemovedBeforeWriteBackIsNotRecreated) {
  write_bytes(table(), "20,1,1,5,,,9\r\n");
  read_daily_limits(state);
  // The read succeeded, so table_read is still true. The write-back therefore has to notice by
  // itself that the file is gone.
  std::filesystem::remove(table());
  write_back_daily_limits(state);
  EXPECT_FALSE(testing::exists(table()));
}

TEST_F(TableFixture, WriteBackStartsFromTheTableAsItIsNow) {
  write_bytes(table(), "10,1,1,9,,,9\r\n20,60,30,5,,,2000000\r\n");
  read_daily_limits(state);
  // Another node changed level 10 meanwhile.
  write_bytes(table(), "10,1,1,4,,,4\r\n20,60,30,5,,,2000000\r\n");
  // Only the level's own line may come from memory. Writing back the table as it was read would
  // return level 10 to 9 files and undo the other node's change.
  state.limits.files_per_day = " 2";
  write_back_daily_limits(state);
  EXPECT_EQ(read_bytes(table()), "10,1,1,4,,,4\r\n20,60,30, 2,,,2000000\r\n");
}

TEST_F(TableFixture, LevelChangedAfterReadingStillWritesTheLineThatWasRead) {
  write_bytes(table(), "10,1,1,9,,,9\r\n20,60,30,5,,,2000000\r\n");
  read_daily_limits(state);
  state.door.line(DoorLine::kSecurityLevel) = " 10";  // an expiry changed the level during the call
  state.limits.files_per_day = " 2";
  // The line is chosen by the key stored at the read, "20", and not by the door's current level.
  // Otherwise level 10 would receive the limits of level 20.
  write_back_daily_limits(state);
  EXPECT_EQ(read_bytes(table()), "10,1,1,9,,,9\r\n20,60,30, 2,,,2000000\r\n");
}

// Two nodes rewriting the table at once, each for its own level: after every write-back a
// node's change must stay in the table, whatever the other node writes later.
TEST_F(TableFixture, TwoProcessesRewritingAtOnceLoseNeitherChange) {
  std::string text;
  // Level n lands at index n - 1, which the checks at the end rely on.
  for (int level = 1; level <= 40; ++level)
    text += std::to_string(level) + ",60,30,0,,,2000000\r\n";
  write_bytes(table(), text);
  // Each child returns its failure count as its exit status, which keeps only 8 bits. At most 60
  // failures fit, and they cannot be mistaken for the 100 that marks a failed start.
  constexpr int kRounds = 60;

  int go[2];
  ASSERT_EQ(pipe(go), 0);
  auto writer = [&](const char* level) -> int {
    // The child has to drop its inherited write end. While any copy is open the pipe has no end of
    // file, and the child would block on itself for good.
    close(go[1]);
    char byte;
    if (read(go[0], &byte, 1) != 0) return 100;  // wait until both are forked
    // Widen the window between writing the new table and putting it in place.
    set_rewrite_hook_for_testing(
        [](const std::string&) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    // Collects this process's terminal messages apart from the fixture's transcript; nothing reads
    // them.
    std::string lost;
    CallState s;
    Terminal t(nullptr, nullptr, &lost);
    s.terminal = &t;
    s.door.line(DoorLine::kHostDirectory) = dir.path() + "/";
    s.door.line(DoorLine::kSecurityLevel) = level;
    int failures = 0;
    for (int round = 1; round <= kRounds; ++round) {
      read_daily_limits(s);
      s.limits.files_per_day = std::to_string(round);
      write_back_daily_limits(s);
      // Reads the file again rather than trusting memory. The other process may have rewritten the
      // table since, and its version must still hold this level's new count.
      DailyLimits now = parse_daily_limits(read_lines(table()), level);
      if (now.files_per_day != std::to_string(round)) ++failures;
    }
    return failures;
  };
  pid_t a = fork();
  // _exit ends the child at once, so it neither runs on into the rest of the test nor flushes
  // output buffers copied from the parent.
  if (a == 0) _exit(writer("10"));
  pid_t b = fork();
  if (b == 0) _exit(writer("20"));
  close(go[0]);
  close(go[1]);  // both children start together

  int status_a = 0, status_b = 0;
  waitpid(a, &status_a, 0);
  waitpid(b, &status_b, 0);
  // The exit status means something only after a normal exit, so a child killed by a signal fails
  // here first.
  ASSERT_TRUE(WIFEXITED(status_a));
  ASSERT_TRUE(WIFEXITED(status_b));
  EXPECT_EQ(WEXITSTATUS(status_a), 0);
  EXPECT_EQ(WEXITSTATUS(status_b), 0);

  std::vector<std::string> final_lines = read_lines(table());
  ASSERT_EQ(final_lines.size(), 40u);
  EXPECT_EQ(final_lines[9], "10,60,30," + std::to_string(kRounds) + ",,,2000000");
  EXPECT_EQ(final_lines[19], "20,60,30," + std::to_string(kRounds) + ",,,2000000");
  // A level neither process owns must come through all 120 rewrites unchanged.
  EXPECT_EQ(final_lines[0], "1,60,30,0,,,2000000");
}

}  // namespace
}  // namespace quorvane
