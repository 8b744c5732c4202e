// Whole calls given hostile paths: a door-file spelling planted beside the host's, a host
// directory line holding a NUL, and a door file that is a FIFO. Each ends in the right result
// or one clear line, and nothing is written under a name the host did not give.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/member_record.h"
#include "common/text.h"
#include "tests/support/scratch_board.h"

namespace quorvane::e2e {
namespace {

// The door file is read as the host typed its path; an upper-case spelling beside it (that
// another account could plant) is never taken instead.
TEST(HostilePaths, PlantedUpperCaseDoorFileIsNotRead) {
  Board board;
  std::filesystem::create_directories(board.path("node1"));
  std::filesystem::create_directories(board.path("NODE1"));
  board.write_door_file(board.door_lines(0, "ANN LEE"), "node1/door.sys");
  board.write_door_file(board.door_lines(0, "MALLORY", "250"), "NODE1/DOOR.SYS");
  const std::string planted = board.read("NODE1/DOOR.SYS");
  const CallResult call = board.call(CallOptions().keyboard("x").command({"node1/door.sys"}));
  EXPECT_EQ(call.status, 0) << call.screen;
  EXPECT_EQ(trim(board.member(1).name), "ANN LEE");
  EXPECT_EQ(board.read("NODE1/DOOR.SYS"), planted);
  EXPECT_NE(board.read("node1/door.sys"), "");
}

// A NUL in the host directory line names no directory: the call ends with one line naming
// the line, and VORNAXIL.DAT (where the cut-short name would land) is untouched.
TEST(HostilePaths, NulInTheHostDirectoryLineEndsTheCallWithOneLine) {
  Board board;
  board.write_members({new_member_record("BOB RAY", 20, 3)});
  const std::string members = board.read("VORNAXIL.DAT");
  std::vector<std::string> lines = board.door_lines(0, "BOB RAY");
  lines[8] = std::string("VORNAXIL.DAT\0/", 14);
  board.write_door_file(lines);
  const CallResult call = board.call(CallOptions().keyboard("x"));
  EXPECT_EQ(call.status, 1) << call.screen;
  EXPECT_EQ(board.read("VORNAXIL.DAT"), members);
  const std::string errors = board.read("VORNAXIL.ERR");
  EXPECT_NE(errors.find("line 9 of the door file"), std::string::npos) << errors;
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}

// A door file that is a FIFO: the door does not block in open() for ever.
TEST(HostilePaths, FifoDoorFileEndsTheCallWithOneLine) {
  Board board;
  ASSERT_EQ(mkfifo(board.path("DOOR.SYS").c_str(), 0600), 0);
  const CallResult call = board.call(CallOptions().keyboard("x"));
  EXPECT_EQ(call.status, 1) << call.screen;
  const std::string errors = board.read("VORNAXIL.ERR");
  EXPECT_NE(errors.find("it is a FIFO, not a regular file"), std::string::npos) << errors;
}

}  // namespace
}  // namespace quorvane::e2e
