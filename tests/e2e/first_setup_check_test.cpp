// vornaxil --check, files the door may not write, and the guide's error lines as the programs
// print them. None of them may cost the board a byte.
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

TEST(FirstSetup, CheckReportsAndChangesNothing) {
  Board board;
  board.write_door_file(board.door_lines(0, "ANN LEE"));
  board.write_members({new_member_record("ANN LEE", 20, 3)});
  const std::vector<std::string> check = {Board::vornaxil(), "--check", "DOOR.SYS"};
  auto before = snapshot(board.dir());
  Outcome good = run_in(board.dir(), check);
  EXPECT_EQ(good.status, 0) << good.output;
  EXPECT_NE(good.output.find("1 member records"), std::string::npos) << good.output;
  EXPECT_NE(good.output.find("Everything a call needs is in order."), std::string::npos);
  // SFNODE.DAT's relative notice directory, as the call resolves it.
  EXPECT_NE(good.output.find("notice directory: " + board.dir() +
                             "/MSGS/ (relative to the data directory)\n"),
            std::string::npos)
      << good.output;
  EXPECT_EQ(snapshot(board.dir()), before);

  // The wrong directory, a missing door file, a transfer program that is not there.
  ScratchDir elsewhere;
  fs::copy_file(board.path("DOOR.SYS"), elsewhere.file("DOOR.SYS"));
  before = snapshot(elsewhere.path());
  Outcome wrong = run_in(elsewhere.path(), check);
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.output.find("VORNAXIL.CFG: missing; a call here would create it empty"),
            std::string::npos)
      << wrong.output;
  EXPECT_EQ(snapshot(elsewhere.path()), before);

  Outcome no_door = run_in(board.dir(), {Board::vornaxil(), "--check", "NODE7.SYS"});
  EXPECT_EQ(no_door.status, 1);
  EXPECT_NE(no_door.output.find("NODE7.SYS: missing"), std::string::npos) << no_door.output;
  EXPECT_FALSE(board.exists("NODE7.SYS"));

  std::string output;
  EXPECT_EQ(testing::run(board.dir(), check, {"PATH=" + board.path("MSGS")}, "", output), 1);
  EXPECT_NE(output.find("sz is not on PATH: install the Debian package lrzsz"), std::string::npos)
      << output;
}

// Names planted beside the board's files that a call would leave alone are named by the
// check, which removes nothing.
TEST(FirstSetup, CheckNamesPlantedJournalAndLockFiles) {
  Board board;
  board.write_door_file(board.door_lines(0, "ANN LEE"));
  board.write_members({new_member_record("ANN LEE", 20, 3)});
  board.write("VORNAXIL.SND", "");
  ASSERT_EQ(symlink("VORNAXIL.CFG", board.path("VORNAXIL.DAT.JNL").c_str()), 0);
  ASSERT_EQ(link(board.path("VORNAXIL.CFG").c_str(), board.path("VORNAXIL.SND.LCK").c_str()), 0);
  const auto before = snapshot(board.dir());
  Outcome check = run_in(board.dir(), {Board::vornaxil(), "--check", "DOOR.SYS"});
  EXPECT_EQ(check.status, 1) << check.output;
  EXPECT_NE(check.output.find("VORNAXIL.DAT.JNL: a call would not use it: it is a symbolic link"),
            std::string::npos)
      << check.output;
  EXPECT_NE(check.output.find("VORNAXIL.SND.LCK: a call would not use it: it has 2 names"),
            std::string::npos)
      << check.output;
  EXPECT_EQ(snapshot(board.dir()), before);
}

// A call ignores keys it does not know; the check names them, and what follows --check is a
// door file, never a switch.
TEST(FirstSetup, CheckNamesMisspeltKeysAndRefusesSwitches) {
  Board board;
  board.write_door_file(board.door_lines(0, "ANN LEE"));
  board.write_members({new_member_record("ANN LEE", 20, 3)});
  write_bytes(board.path("VORNAXIL.CFG"), "RATIO=3\r\nRATO=3\r\nFMAX=five\r\n");
  Outcome check = run_in(board.dir(), {Board::vornaxil(), "--check", "DOOR.SYS"});
  EXPECT_EQ(check.status, 1) << check.output;
  EXPECT_NE(check.output.find("VORNAXIL.CFG: line 2: unknown key RATO; did you mean RATIO?"),
            std::string::npos)
      << check.output;
  EXPECT_NE(check.output.find("line 3: FMAX=FIVE is not a number"), std::string::npos)
      << check.output;
  EXPECT_NE(check.output.find("2 problems found."), std::string::npos) << check.output;

  const auto before = snapshot(board.dir());
  Outcome bogus = run_in(board.dir(), {Board::vornaxil(), "--check", "--bogus"});
  EXPECT_EQ(bogus.status, 2);
  EXPECT_NE(bogus.output.find("see vornaxil --help"), std::string::npos) << bogus.output;
  EXPECT_EQ(bogus.output.find("--BOGUS"), std::string::npos) << bogus.output;
  EXPECT_EQ(snapshot(board.dir()), before);
}

// The checks use the caller's real rights, which root does not have to respect: as root, the
// door runs as nobody on a board that nobody owns.
std::vector<std::string> unprivileged(const Board& board, std::vector<std::string> argv) {
  if (::geteuid() != 0) return argv;
  for (const auto& entry : fs::recursive_directory_iterator(board.dir()))
    ::lchown(entry.path().c_str(), 65534, 65534);
  ::chown(board.dir().c_str(), 65534, 65534);
  std::vector<std::string> as_nobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                        "--clear-groups", "--"};
  as_nobody.insert(as_nobody.end(), argv.begin(), argv.end());
  return as_nobody;
}

// Files the account may only read are reported, and the check goes on past them: it opens
// nothing for writing.
TEST(FirstSetup, CheckReadsReadOnlyFilesAndGoesOn) {
  Board board;
  board.write_door_file(board.door_lines(0, "ANN LEE"));
  board.write_members({new_member_record("ANN LEE", 20, 3)});
  const std::vector<std::string> argv =
      unprivileged(board, {Board::vornaxil(), "--check", "DOOR.SYS"});
  ::chmod(board.path("VORNAXIL.CFG").c_str(), 0444);
  ::chmod(board.path("DOOR.SYS").c_str(), 0444);
  const auto before = snapshot(board.dir());
  const Outcome check = run_in(board.dir(), argv);
  EXPECT_EQ(check.status, 1) << check.output;
  EXPECT_NE(check.output.find("VORNAXIL.CFG: a call could not write it: read-only"),
            std::string::npos)
      << check.output;
  EXPECT_NE(check.output.find("1 member records"), std::string::npos) << check.output;
  EXPECT_NE(check.output.find("caller ANN LEE"), std::string::npos) << check.output;
  EXPECT_EQ(check.output.find("cannot create"), std::string::npos) << check.output;
  EXPECT_EQ(snapshot(board.dir()), before);
}

TEST(FirstSetup, FileTheCallMayNotWriteStopsItBeforeTheFirstChange) {
  const struct {
    const char* name;
    const char* file;  // made unwritable (a directory: no new files in it)
    mode_t mode;
    const char* said;
  } cases[] = {
      {"read-only member file", "VORNAXIL.DAT", 0444,
       "VORNAXIL.DAT: read-only; nothing was changed"},
      {"host directory closed", "HOST", 0555, "DAILYLMT.DAT: directory "},
      {"door file unreadable", "DOOR.SYS", 0200, "cannot read the door file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    board.write_door_file(board.door_lines(0, "ANN LEE"));
    board.write_members({new_member_record("ANN LEE", 20, 3)});
    std::vector<std::string> argv = unprivileged(board, {Board::vornaxil(), "DOOR.SYS"});
    ::chmod(board.path(c.file).c_str(), c.mode);
    const auto before = snapshot(board.dir());
    std::string screen;
    EXPECT_EQ(testing::run(board.dir(), argv, {}, "\r", screen), 1);
    EXPECT_NE(screen.find(c.said), std::string::npos) << screen;
    EXPECT_EQ(std::count(screen.begin(), screen.end(), '\n'), 1) << screen;
    EXPECT_EQ(screen.find("Bad file descriptor"), std::string::npos);
    EXPECT_EQ(screen.find("cannot create"), std::string::npos);
    auto after = snapshot(board.dir());
    after.erase("VORNAXIL.ERR");
    EXPECT_EQ(after, before);
    ::chmod(board.path(c.file).c_str(), 0755);
  }
}

// A line of the guide's troubleshooting table as the pieces of text between its
// placeholders (DIR, FILE, NAME, MM-DD-YYYY, HH:MM:SS, "..."), which stand for any text.
std::vector<std::string> quoted_pieces(const std::string& quoted) {
  auto word_at = [&](std::size_t at, std::string_view word) {
    const auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    return quoted.compare(at, word.size(), word) == 0 && (at == 0 || !alnum(quoted[at - 1])) &&
           (at + word.size() == quoted.size() || !alnum(quoted[at + word.size()]));
  };
  std::vector<std::string> pieces(1);
  for (std::size_t at = 0; at < quoted.size();) {
    bool placeholder = false;
    for (std::string_view word : {"DIR", "FILE", "NAME", "MM-DD-YYYY", "HH:MM:SS", "..."}) {
      if (word_at(at, word) || (word == "..." && quoted.compare(at, 3, "...") == 0)) {
        pieces.emplace_back();
        at += word.size();
        placeholder = true;
        break;
      }
    }
    if (!placeholder) pieces.back() += quoted[at++];
  }
  return pieces;
}

// Whether a line of `printed` starts with the first piece and holds the others in order.
bool prints_quoted(const std::string& printed, const std::vector<std::string>& pieces) {
  std::istringstream lines(printed);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(pieces.front())) continue;
    std::size_t at = pieces.front().size();
    bool all = true;
    for (std::size_t i = 1; i < pieces.size() && all; ++i) {
      const std::size_t found = line.find(pieces[i], at + 1);  // a placeholder is not empty
      all = found != std::string::npos;
      if (all) at = found + pieces[i].size();
    }
    if (all) return true;
  }
  return false;
}

// The quoted lines of the guide's troubleshooting table.
std::vector<std::string> guide_error_rows() {
  const std::string guide = read_bytes(std::string(QUORVANE_SOURCE_DIR) + "/docs/guide.md");
  std::istringstream lines(guide.substr(guide.find("## 11. Troubleshooting")));
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("| `")) continue;
    rows.push_back(line.substr(3, line.find("` |") - 3));
  }
  return rows;
}

// Each case the table names, brought about on a scratch board: what the program printed and
// what it left in VORNAXIL.ERR.
std::string error_lines_for(const std::string& quoted) {
  Board board;
  board.write_door_file(board.door_lines(0, "ANN LEE"));
  board.write_members({new_member_record("ANN LEE", 20, 3)});
  std::string output;
  auto call_as_nobody = [&](const char* file, mode_t mode) {
    const std::vector<std::string> argv = unprivileged(board, {Board::vornaxil(), "DOOR.SYS"});
    ::chmod(board.path(file).c_str(), mode);
    testing::run(board.dir(), argv, {}, "\r", output);
    ::chmod(board.path(file).c_str(), 0755);
  };
  ScratchDir empty;
  if (quoted.find(" not found on ") != std::string::npos) {
    fs::remove(board.path("DOOR.SYS"));
    output = board.call().screen;
  } else if (quoted.find("cannot read the door file") != std::string::npos) {
    call_as_nobody("DOOR.SYS", 0200);
  } else if (quoted.find("VORNAXIL.CFG was not found") != std::string::npos) {
    fs::remove(board.path("VORNAXIL.CFG"));
    output = board.call(CallOptions().keyboard("\r")).screen;
  } else if (quoted.find("read-only") != std::string::npos) {
    call_as_nobody("VORNAXIL.DAT", 0444);
  } else if (quoted.find(": directory DIR: ") != std::string::npos) {
    call_as_nobody("HOST", 0555);
  } else if (quoted.find("2.x member file") != std::string::npos) {
    board.write("VORNAXIL.DAT", old_member_file());
    output = board.call(CallOptions().keyboard("\r")).screen;
  } else if (quoted.find("QUORVANE_TRANSFER is") != std::string::npos) {
    output = board.call(CallOptions().with_env("QUORVANE_TRANSFER=zmodem")).screen;
  } else if (quoted.find("could not be started") != std::string::npos) {
    // A remote caller picks a queued file; no sz, sb or sx on PATH.
    board.write("GIFT.ZIP", "a gift");
    board.write("VORNAXIL.SND", "ANN LEE|" + upper(board.path("GIFT.ZIP")) + "|A GIFT|N|\r\n");
    std::vector<std::string> door = board.door_lines(0, "ANN LEE");
    door[4] = "19200";
    board.write_door_file(door);
    fs::create_directory(board.path("NOBIN"));
    CallerLine caller(LineKind::kSocket);
    DoorRun run;
    run.dir = board.dir();
    run.env = {"QUORVANE_LOCAL=none", "PATH=" + board.path("NOBIN")};
    caller.start(run);
    for (const char* key : {"D", "Z", "Y"}) {
      caller.settle(300);
      caller.send(key);
    }
    caller.wait_for_bytes("it stays in your queue.");
    caller.send("Q");
    caller.wait_exit();
  } else if (quoted.find("SFUSERS.DAT is not in") != std::string::npos) {
    run_in(empty.path(), {program("rebuild")}).output.swap(output);
  } else if (quoted.find("run vxlift in the board's data directory") != std::string::npos) {
    run_in(empty.path(), {program("vxlift")}).output.swap(output);
  } else if (quoted.find("unknown argument") != std::string::npos) {
    run_in(board.dir(), {Board::vornaxil(), "--bogus"}).output.swap(output);
  } else if (quoted.find("has no mapping") != std::string::npos) {
    output = board.call(CallOptions().command({"C:\\SF\\DOOR.SYS"})).screen;
  } else {
    ADD_FAILURE() << "no case brings about the guide's line: " << quoted;
  }
  return output + "\n" + board.read("VORNAXIL.ERR");
}

TEST(FirstSetup, TheGuideQuotesEachErrorLineAsTheProgramsPrintIt) {
  const std::vector<std::string> rows = guide_error_rows();
  ASSERT_GE(rows.size(), 10u) << "the guide's troubleshooting table was not found";
  for (const std::string& quoted : rows) {
    const std::string printed = error_lines_for(quoted);
    EXPECT_TRUE(prints_quoted(printed, quoted_pieces(quoted)))
        << "the guide quotes\n  " << quoted << "\nthe program printed\n"
        << printed;
  }
}

}  // namespace
}  // namespace quorvane::e2e
