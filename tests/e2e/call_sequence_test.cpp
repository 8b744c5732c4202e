// Whole local calls through build/bin/vornaxil: the command tail, the unusable door file,
// the write-backs, the closing prompt, and the ends of a call with their exit statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/member_record.h"
#include "tests/support/scratch_board.h"

namespace quorvane::e2e {
namespace {

// Each test puts a door file into a scratch board, runs the program once or more, and compares the
// exit status, the captured screen and the files left behind. The small helpers build the expected
// text, so a change in the prompt or in the line endings is followed up in one place. The fixture
// is built anew for each test, but calls within one test share its board, and error lines can pile
// up there. The last test takes another way: it runs the demo script and checks that the sample
// board it starts from is not altered.
const std::string kClosing =
    "If you feel any information is incorrect please notify the Sysop!\r\n\r\n< ENTER >";

// Nine rounds of backspace, blank, backspace wipe the nine characters of "< ENTER >". The count is
// tied to the length of that prompt in kClosing, so both have to change together.
std::string erased_prompt() {
  std::string s = kClosing;
  for (int i = 0; i < 9; ++i) s += "\b \b";
  return s + " \r\n";
}

// Counts line feeds, so a last line without one is not counted.
long lines_in(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// The size test comes first because the subtraction is unsigned: a text shorter than the tail
// would wrap around to a huge offset and make compare throw.
bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string crlf_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

class CallSequenceTest : public ::testing::Test {
 protected:
  Board board;
  void SetUp() override {
    // Members stay unverified and unlisted, so the records below are the lookup's alone.
    board.write("VORNAXIL.CFG", "RATIO=3\r\nVERIFIED=100\r\n");
  }
};

TEST_F(CallSequenceTest, KeyAtThePromptErasesItAndEveryFileIsWrittenBack) {
  std::vector<std::string> door = board.door_lines(2, "ANN LEE");
  door[2] = "  padded password  ";  // lines are trimmed on reading
  board.write_door_file(door);
  const CallResult call = board.call(CallOptions().keyboard("\r"));
  ASSERT_EQ(call.status, 0) << call.screen;
  EXPECT_TRUE(ends_with(call.screen, erased_prompt())) << call.screen;
  EXPECT_NE(call.screen.find("User Name ----=> ANN LEE\r\n"), std::string::npos);

  // The door file: 50 lines with CR LF, lines the host did not write are empty.
  door[2] = "padded password";
  // Entries added by resize are empty strings, which crlf_lines turns into bare CR LF lines.
  door.resize(50);
  EXPECT_EQ(board.read("DOOR.SYS"), crlf_lines(door));
  // User number 2 is the third record, so the comparison starts after two whole records. It runs
  // to the end of the file, which also proves that nothing follows the new record.
  EXPECT_EQ(board.read("VORNAXIL.DAT").substr(2 * kMemberRecordLength),
            record_bytes(new_member_record("ANN LEE", 20, 3)));
  EXPECT_FALSE(board.exists("VORNAXIL.ERR"));
}

TEST_F(CallSequenceTest, KeyboardEndingAtThePromptEndsTheCallWithEverythingSaved) {
  board.write_door_file(board.door_lines(0, "ANN LEE"));
  const CallResult call = board.call();  // no keys: the keyboard is at end of file
  EXPECT_EQ(call.status, 0);
  // The screen stops at the prompt itself: without a key there are no backspaces after it, unlike
  // erased_prompt().
  EXPECT_TRUE(ends_with(call.screen, kClosing)) << call.screen;
  EXPECT_EQ(board.read("VORNAXIL.DAT"), record_bytes(new_member_record("ANN LEE", 20, 3)));
  EXPECT_EQ(lines_in(board.read("DOOR.SYS")), 50);
}

TEST_F(CallSequenceTest, DoorFileOfThreeLinesLeavesOneErrorLineAndTouchesNothingElse) {
  board.write_door_file({"0", "ANN LEE", "x"});
  const std::string node = board.read("HOST/SFNODE.DAT");
  // The second round shows that the error file is appended to, not replaced: the same clock gives
  // the same line twice.
  for (int round = 1; round <= 2; ++round) {
    const CallResult call = board.call(CallOptions().at("2026-12-22 10:30:07", true));
    EXPECT_EQ(call.status, 0);
    EXPECT_EQ(call.screen, "");
  }
  EXPECT_EQ(board.read("VORNAXIL.ERR"),
            "DOOR.SYS not found on 12-22-2026 at 10:30:07\r\n"
            "DOOR.SYS not found on 12-22-2026 at 10:30:07\r\n");
  // The file keeps its three lines; the padding to 50 belongs to a completed call only.
  EXPECT_EQ(board.read("DOOR.SYS"), "0\r\nANN LEE\r\nx\r\n");
  EXPECT_FALSE(board.exists("VORNAXIL.DAT"));
  EXPECT_EQ(board.read("HOST/SFNODE.DAT"), node);
}

TEST_F(CallSequenceTest, MissingDoorFileIsReportedAndNotCreated) {
  const CallResult call =
      board.call(CallOptions().at("2027-01-02 23:59:58", true).command({"  gone.sys "}));
  EXPECT_EQ(call.status, 0);
  EXPECT_EQ(board.read("VORNAXIL.ERR"), "GONE.SYS not found on 01-02-2027 at 23:59:58\r\n");
  EXPECT_EQ(call.screen, "vornaxil: GONE.SYS not found on 01-02-2027 at 23:59:58\n");
  EXPECT_FALSE(board.exists("GONE.SYS"));
}

TEST_F(CallSequenceTest, CommandTailIsTheDoorFilePathFoundWithoutRegardToCase) {
  const struct {
    std::vector<std::string> args;
    const char* file;
  } cases[] = {
      {{}, "sfdoors.dat"},                  // no tail
      {{"  door.sys  "}, "Door.Sys"},       // blanks dropped, upper-cased, then resolved
      {{"my", "door.sys"}, "My Door.sys"},  // arguments joined by one blank
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // A board of its own for each case, so a door file left by an earlier case cannot be found by
    // the next one. The settings written in SetUp do not apply to it.
    Board b;
    b.write_door_file(b.door_lines(0, "ANN LEE"), c.file);
    const CallResult call = b.call(CallOptions().keyboard("x").command(c.args));
    EXPECT_EQ(call.status, 0);
    EXPECT_TRUE(ends_with(call.screen, erased_prompt())) << call.screen;
    EXPECT_FALSE(b.exists("VORNAXIL.ERR"));
    EXPECT_EQ(lines_in(b.read(c.file)), 50);
  }
}

TEST_F(CallSequenceTest, HelpAndVersionAreTheOnlySwitches) {
  for (const char* arg : {"--help", "--version"}) {
    const CallResult call = board.call(CallOptions().command({arg}));
    EXPECT_EQ(call.status, 0);
    // The third character tells the switches apart: 'h' in "--help" expects the usage text, 'v' in
    // "--version" the version number.
    EXPECT_NE(call.screen.find(arg[2] == 'h' ? "Usage: vornaxil" : "3.0.0"), std::string::npos);
  }
  // Without a door-file argument the default name is SFDOORS.DAT; a switch must not fall through
  // to that path and create or report it.
  EXPECT_FALSE(board.exists("SFDOORS.DAT"));
  EXPECT_FALSE(board.exists("VORNAXIL.ERR"));
  // Anything more, or any other switch, is refused: it is no door-file path.
  for (const std::vector<std::string>& tail :
       {std::vector<std::string>{"--help", "me"}, {"-x"}, {"--helpme"}}) {
    const CallResult call = board.call(CallOptions().command(tail));
    EXPECT_EQ(call.status, 2);
    EXPECT_NE(call.screen.find("see vornaxil --help"), std::string::npos) << call.screen;
  }
  EXPECT_FALSE(board.exists("VORNAXIL.ERR"));
}

// The one line also goes to VORNAXIL.ERR, so that an unattended node leaves a trace.
TEST_F(CallSequenceTest, UnusableUserNumberEndsTheCallWithOneLineAndChangesNoBoardFile) {
  for (const char* user : {"-3", "x1", "", "SECRET"}) {
    SCOPED_TRACE(user);
    std::vector<std::string> door = board.door_lines(0, "ANN LEE");
    door[0] = user;
    board.write_door_file(door);
    std::filesystem::remove(board.path("VORNAXIL.ERR"));
    const CallResult call = board.call(CallOptions().keyboard("\r"));
    EXPECT_EQ(call.status, 0);
    const std::string line = "Door file line 1 holds no usable user number (\"" +
                             std::string(user) + "\"); the member file is left alone.";
    EXPECT_EQ(call.screen, line + "\r\n");
    EXPECT_EQ(board.read("VORNAXIL.ERR"), line + "\r\n");
    EXPECT_EQ(board.read("DOOR.SYS"), crlf_lines(door));
    EXPECT_FALSE(board.exists("VORNAXIL.DAT"));
  }
}

TEST_F(CallSequenceTest, FailureNoStepHandlesReportsOneLineAndExitsOne) {
  board.write_door_file(board.door_lines(0, "ANN LEE"));
  std::filesystem::create_directory(board.path("VORNAXIL.DAT"));  // cannot be opened as a file
  const CallResult call = board.call(CallOptions().keyboard("\r"));
  EXPECT_EQ(call.status, 1);
  const std::string err = board.read("VORNAXIL.ERR");
  // This has to stop the test when it fails, because ends_with() accepts an empty tail and the
  // last check would then pass without proving anything.
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(lines_in(err), 1);
  EXPECT_NE(err.find("VORNAXIL.DAT"), std::string::npos) << err;
  // The same line closes the local screen.
  EXPECT_TRUE(ends_with(call.screen, err)) << call.screen;
}

TEST(SampleBoardTest, DemoRunsOneCallOnACopyOfTheSampleBoard) {
  const std::string source = QUORVANE_SOURCE_DIR;
  const std::string members = source + "/examples/board/DOORS/VXL/VORNAXIL.DAT";
  const std::string board_dat = testing::read_bytes(members);
  std::string screen;
  const int status = testing::run(
      source, {"sh", "examples/run-demo.sh", QUORVANE_INSTALLED_BIN_DIR}, {}, "\r", screen);
  EXPECT_EQ(status, 0) << screen;
  EXPECT_NE(screen.find("User Name ----=> ANN LEE\r\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("< ENTER >"), std::string::npos);
  EXPECT_EQ(screen.find("VORNAXIL.ERR"), std::string::npos) << screen;
  // What the call gave the host, each number with its name.
  EXPECT_NE(screen.find("level 20, files uploaded 14, downloaded 40; today 1 files and 150000 "
                        "bytes downloaded, bank allowance 0 bytes; kilobytes uploaded 2350, "
                        "downloaded 6900\n"),
            std::string::npos)
      << screen;
  // The sample itself is left as it is.
  EXPECT_EQ(testing::read_bytes(members), board_dat);
  EXPECT_FALSE(testing::exists(source + "/examples/board/SF/CALLERS.TMP"));
}

}  // namespace
}  // namespace quorvane::e2e
