/*
 * Checks how a call begins, from the command tail to a filled CallState. The tail becomes the door
 * file's path, and start_call then reads the configuration, door file and node file from the
 * working directory. Small tests cover the path and date helpers; the fixture runs the whole start
 * under a fixed clock in a scratch directory.
 */
#include "door/call.h"

#include <gtest/gtest.h>

#include "common/dates.h"
#include "door/call_state.h"
#include "platform/clock.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::InDirectory;
using testing::read_bytes;
using testing::ScratchDir;
using testing::write_bytes;

// The arguments are joined by single blanks, trimmed at both ends and upper-cased, and a blank
// result falls back to SFDOORS.DAT. Blanks inside an argument survive, as "a  b" shows.
TEST(CallTest, DoorFilePathFromTheCommandTail) {
  const struct {
    std::vector<std::string> args;
    const char* path;
  } cases[] = {
      {{}, "SFDOORS.DAT"},
      {{"   "}, "SFDOORS.DAT"},
      {{"  c:\\sf\\Door.sys  "}, "C:\\SF\\DOOR.SYS"},
      {{"my", "door.sys"}, "MY DOOR.SYS"},
      {{"a  b", "c"}, "A  B C"},
      {{"/srv/bbs/sfdoors.dat"}, "/SRV/BBS/SFDOORS.DAT"},
      {{"naïve"}, "NAïVE"},  // a-z only
  };
  for (const auto& c : cases)
    EXPECT_EQ(door_file_path_from_tail(command_tail(c.args)), c.path) << command_tail(c.args);
}

// The date becomes one number, year * 10000 + month * 100 + day, so 2 January 2027 gives 20270102.
TEST(CallTest, TodayAndTheErrorLineComeFromTheDateText) {
  const LocalTime t{2027, 1, 2, 7, 5, 9};
  EXPECT_EQ(today_number(t), 20270102.0);
  EXPECT_EQ(today_number(LocalTime{2026, 12, 22, 23, 59, 59}), 20261222.0);
  EXPECT_EQ(door_file_error_line("C:\\SF\\SFDOORS.DAT", t),
            "C:\\SF\\SFDOORS.DAT not found on 01-02-2027 at 07:05:09");
}

class StartCallTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  InDirectory in{dir.path()};
  CallState state;
  void SetUp() override {
    set_clock_for_testing([] { return LocalTime{2026, 12, 22, 10, 30, 0}; });
  }
  // The clock is set outside the fixture, so it must be put back or later tests would see the
  // fixed time.
  void TearDown() override { set_clock_for_testing({}); }
};

TEST_F(StartCallTest, ReadsConfigurationDoorFileAndNodeFile) {
  write_bytes(dir.file("VORNAXIL.CFG"), "ratio = 4 ; default\r\nTYPE01=Member\r\n");
  std::string node(256, '\0');
  // Byte 47 holds the length of the text that starts at byte 48. With 5, only "MSGS/" is taken and
  // "XYZ" must not show up in the notice directory.
  node[47] = 5;
  node.replace(48, 8, "MSGS/XYZ");
  write_bytes(dir.file("sfnode.dat"), node);
  write_bytes(dir.file("sfdoors.dat"),
              "  41 \r\nANN LEE\r\n\r\n\r\n0\r\n\r\n\r\n\r\n\r\nTRUE ANSI\r\n");
  ASSERT_TRUE(start_call(state, ""));
  EXPECT_EQ(state.door_file_path, "SFDOORS.DAT");
  EXPECT_EQ(state.today, 20261222.0);
  EXPECT_EQ(state.config.ratio, 4.0f);
  EXPECT_EQ(state.config.status_texts[0], "Awaiting Verification");
  EXPECT_EQ(state.config.status_texts[1], "MEMBER");
  EXPECT_TRUE(state.colour_mode);
  EXPECT_EQ(state.record_number, 42);
  EXPECT_EQ(state.notice_directory, "MSGS/");
  EXPECT_FALSE(testing::exists(dir.file("VORNAXIL.ERR")));
}

// A file with three lines is reported in the same words as an absent one, and the start ends
// before a node file is made.
TEST_F(StartCallTest, DoorFileOfFewerThanFourLinesTakesTheFatalExit) {
  write_bytes(dir.file("DOOR.SYS"), "0\r\nANN LEE\r\nTRUE\r\n");
  EXPECT_FALSE(start_call(state, " door.sys"));
  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.ERR")),
            "DOOR.SYS not found on 12-22-2026 at 10:30:00\r\n");
  EXPECT_FALSE(testing::exists(dir.file("SFNODE.DAT")));
}

// The call still starts, but negative, non-numeric, empty and fractional numbers give record 0.
// The four lines written are the fewest a door file may have.
TEST_F(StartCallTest, UnusableUserNumberLeavesNoRecordNumber) {
  for (const char* line1 : {"-1", "abc", "", "2.5"}) {
    write_bytes(dir.file("DOOR.SYS"), std::string(line1) + "\r\nANN\r\n\r\n\r\n");
    CallState s;
    ASSERT_TRUE(start_call(s, "DOOR.SYS"));
    EXPECT_EQ(s.record_number, 0) << line1;
  }
}

}  // namespace
}  // namespace quorvane
