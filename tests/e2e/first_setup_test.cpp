// A new sysop's first mistakes, made on purpose: switches typed at the programs, a call or a
// rebuild before VXLIFT, a board without lrzsz, the door run outside the data directory. None
// of them may cost the board a byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/member_record.h"
#include "common/text.h"
#include "tests/e2e/first_setup_fixture.h"
#include "tests/support/caller_line.h"
#include "tests/support/scratch_board.h"
#include "tests/support/test_support.h"

namespace quorvane::e2e {
namespace {

using namespace setup_testing;

TEST(FirstSetup, HelpAndVersionOfEveryProgramChangeNothing) {
  const struct {
    const char* binary;
    const char* name;  // as --help names it
    std::vector<std::string> help_forms;
  } programs[] = {
      {"vornaxil", "vornaxil", {"--help", "-h"}},
      {"rebuild", "vornaxil-rebuild", {"--help", "-h", "help"}},
      {"vxlift", "vxlift", {"--help", "-h", "help"}},
      {"bracklen", "bracklen", {"--help", "-h"}},
  };
  DataDirectory board;
  ScratchDir elsewhere;
  for (const std::string& dir : {board.dir.path(), elsewhere.path()}) {
    const auto before = snapshot(dir);
    for (const auto& p : programs) {
      SCOPED_TRACE(std::string(p.binary) + " in " + dir);
      for (const std::string& form : p.help_forms) {
        const Outcome help = run_in(dir, {program(p.binary), form});
        EXPECT_EQ(help.status, 0) << form;
        const std::string usage = std::string("Usage: ") + p.name;
        EXPECT_TRUE(help.output.starts_with(usage + " ") || help.output.starts_with(usage + "\n"))
            << form << ": " << help.output;
      }
      const Outcome version = run_in(dir, {program(p.binary), "--version"});
      EXPECT_EQ(version.status, 0);
      EXPECT_EQ(version.output, "Quorvane " QUORVANE_VERSION "\n");
      const Outcome refused = run_in(dir, {program(p.binary), "--rebuild-now"});
      EXPECT_NE(refused.status, 0);
      EXPECT_NE(refused.output.find("--rebuild-now"), std::string::npos) << refused.output;
      EXPECT_EQ(snapshot(dir), before);
    }
  }
  // Both tools that take no arguments refuse any word at all.
  for (const char* binary : {"rebuild", "vxlift"}) {
    EXPECT_EQ(run_in(board.dir.path(), {program(binary), "now"}).status, 2) << binary;
  }
  EXPECT_EQ(snapshot(board.dir.path()).size(), 3u);
}

TEST(FirstSetup, CallAndRebuildRefuseA2xMemberFileAndLeaveIt) {
  Board board;
  board.write("VORNAXIL.DAT", old_member_file());
  board.write_door_file(board.door_lines(1, "NEWBIE"));
  const auto before = snapshot(board.dir());
  const CallResult call = board.call(CallOptions().keyboard("\r"));
  EXPECT_EQ(call.status, 1);
  EXPECT_NE(call.screen.find("is a 2.x member file (81-byte records): run vxlift first"),
            std::string::npos)
      << call.screen;
  const std::string err = board.read("VORNAXIL.ERR");
  EXPECT_NE(err.find("run vxlift first"), std::string::npos);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  auto after = snapshot(board.dir());
  after.erase("VORNAXIL.ERR");
  EXPECT_EQ(after, before) << "the call changed a file";

  DataDirectory data;
  write_bytes(data.dir.file("VORNAXIL.DAT"), old_member_file());
  const Outcome rebuild = run_in(data.dir.path(), {program("rebuild")});
  EXPECT_EQ(rebuild.status, 1);
  EXPECT_NE(rebuild.output.find("run vxlift first"), std::string::npos) << rebuild.output;
  EXPECT_EQ(read_bytes(data.dir.file("VORNAXIL.DAT")), old_member_file());
  EXPECT_NE(read_bytes(data.dir.file("VORNAXIL.ERR")).find("run vxlift first"), std::string::npos);
  EXPECT_FALSE(testing::exists(data.dir.file("VORNAXIL.CHK")));

  // After VXLIFT the same board rebuilds.
  ASSERT_EQ(run_in(data.dir.path(), {program("vxlift")}).status, 0);
  EXPECT_EQ(run_in(data.dir.path(), {program("rebuild")}).status, 0);
}

TEST(FirstSetup, ToolsRunOutsideTheDataDirectoryAreErrorsAndCreateNothing) {
  ScratchDir empty;
  const Outcome rebuild = run_in(empty.path(), {program("rebuild")});
  EXPECT_EQ(rebuild.status, 1);
  EXPECT_NE(rebuild.output.find("SFUSERS.DAT is not in"), std::string::npos) << rebuild.output;
  const Outcome vxlift = run_in(empty.path(), {program("vxlift")});
  EXPECT_EQ(vxlift.status, 1);
  EXPECT_NE(vxlift.output.find("VORNAXIL.DAT is not in"), std::string::npos) << vxlift.output;
  EXPECT_EQ(rebuild.output.find("Operation complete"), std::string::npos);
  EXPECT_EQ(vxlift.output.find("Operation complete"), std::string::npos);
  EXPECT_TRUE(snapshot(empty.path()).empty());
}

// A queued file on a board whose transfer program is not installed: nothing is lost.
TEST(FirstSetup, TransferProgramMissingKeepsTheEntryAndTheFile) {
  Board board;
  board.write("GIFT.ZIP", "a gift");
  const std::string entry = "ANN LEE|" + upper(board.path("GIFT.ZIP")) + "|A GIFT|Y|\r\n";
  board.write("VORNAXIL.SND", entry);
  std::vector<std::string> door = board.door_lines(0, "ANN LEE");
  door[4] = "19200";  // a remote call
  board.write_door_file(door);
  fs::create_directory(board.path("NOBIN"));

  CallerLine caller(LineKind::kSocket);
  DoorRun run;
  run.dir = board.dir();
  run.env = {"QUORVANE_LOCAL=none"};
  const std::string old_path = std::getenv("PATH");
  setenv("PATH", board.path("NOBIN").c_str(), 1);  // no sz, sb or sx on it
  caller.start(run);
  setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(caller.wait_for_bytes("<Q>uit ")) << caller.received();
  caller.send("D");
  ASSERT_TRUE(caller.wait_for_bytes(">modem ")) << caller.received();
  caller.send("Z");
  ASSERT_TRUE(caller.wait_for_bytes("(Y/n) ")) << caller.received();
  caller.send("Y");
  ASSERT_TRUE(
      caller.wait_for_bytes("GIFT.ZIP: the transfer could not start; it stays in your "
                            "queue."))
      << caller.received();
  EXPECT_EQ(caller.received().find("Did you receive"), std::string::npos);
  caller.send("Q");
  ASSERT_TRUE(caller.wait_exit()) << caller.received();
  EXPECT_EQ(caller.exit_status(), 0);

  EXPECT_EQ(board.read("GIFT.ZIP"), "a gift") << "flag Y, but never sent";
  EXPECT_EQ(board.read("VORNAXIL.SND"), entry);
  EXPECT_EQ(board.read("HOST/CALLERS.TMP").find("Downloaded"), std::string::npos);
  EXPECT_NE(board.read("VORNAXIL.ERR")
                .find("Transfer program sz could not be started: sz is not on PATH: install the "
                      "Debian package lrzsz"),
            std::string::npos)
      << board.read("VORNAXIL.ERR");
}

// A transfer program that ends with a failure status sent nothing for sure: the caller is not
// asked whether the file arrived, and the entry waits.
TEST(FirstSetup, TransferThatFailsKeepsTheEntryAndTheFile) {
  Board board;
  board.write("GIFT.ZIP", "a gift");
  const std::string entry = "ANN LEE|" + upper(board.path("GIFT.ZIP")) + "|A GIFT|Y|\r\n";
  board.write("VORNAXIL.SND", entry);
  std::vector<std::string> door = board.door_lines(0, "ANN LEE");
  door[4] = "19200";
  board.write_door_file(door);
  fs::create_directory(board.path("BIN"));
  board.write("BIN/dsz", "#!/bin/sh\nexit 3\n");
  ::chmod(board.path("BIN/dsz").c_str(), 0755);

  CallerLine caller(LineKind::kSocket);
  DoorRun run;
  run.dir = board.dir();
  run.env = {"QUORVANE_LOCAL=none", "QUORVANE_TRANSFER=dsz"};
  const std::string old_path = std::getenv("PATH");
  setenv("PATH", (board.path("BIN") + ":" + old_path).c_str(), 1);
  caller.start(run);
  setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(caller.wait_for_bytes("<Q>uit ")) << caller.received();
  caller.send("D");
  ASSERT_TRUE(caller.wait_for_bytes(">modem ")) << caller.received();
  caller.send("Z");
  ASSERT_TRUE(caller.wait_for_bytes("(Y/n) ")) << caller.received();
  caller.send("Y");
  ASSERT_TRUE(
      caller.wait_for_bytes("GIFT.ZIP: the transfer did not finish; it stays in your "
                            "queue.",
                            15000))
      << caller.received();
  EXPECT_EQ(caller.received().find("Did you receive"), std::string::npos);
  caller.send("Q");
  ASSERT_TRUE(caller.wait_exit()) << caller.received();
  EXPECT_EQ(board.read("GIFT.ZIP"), "a gift");
  EXPECT_EQ(board.read("VORNAXIL.SND"), entry);
  EXPECT_EQ(board.read("HOST/CALLERS.TMP").find("Downloaded"), std::string::npos);
}

TEST(FirstSetup, UnusableTransferSettingEndsTheCallBeforeAnyChange) {
  Board board;
  board.write_door_file(board.door_lines(0, "ANN LEE"));
  const auto before = snapshot(board.dir());
  const CallResult call =
      board.call(CallOptions().keyboard("\r").with_env("QUORVANE_TRANSFER=zmodem"));
  EXPECT_EQ(call.status, 1);
  EXPECT_NE(call.screen.find("QUORVANE_TRANSFER"), std::string::npos) << call.screen;
  auto after = snapshot(board.dir());
  after.erase("VORNAXIL.ERR");
  EXPECT_EQ(after, before);
}

// The door started in the wrong directory says so; --check tells before any call.
TEST(FirstSetup, CallThatHadToCreateTheConfigurationSaysWhere) {
  Board board;
  fs::remove(board.path("VORNAXIL.CFG"));
  board.write_door_file(board.door_lines(0, "ANN LEE"));
  const CallResult call = board.call(CallOptions().keyboard("\r"));
  EXPECT_EQ(call.status, 0);
  const std::string said = "VORNAXIL.CFG was not found in " + fs::canonical(board.dir()).string() +
                           ", so an empty one was created: is this the board's data directory?";
  EXPECT_NE(call.screen.find(said), std::string::npos) << call.screen;
  EXPECT_EQ(board.read("VORNAXIL.ERR"), said + "\r\n");
}

}  // namespace
}  // namespace quorvane::e2e
