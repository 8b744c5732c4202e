// The two list files as the sysop and a call see them: the editor lists an entry exactly when
// the next call applies it, lines a killed call left in a recovery file included, and its
// cancel takes those too; `check` names every line no call applies; what is planted beside a list
// never reaches a call.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/derived_names.h"
#include "common/member_record.h"
#include "tests/support/scratch_board.h"
#include "tests/support/test_support.h"

namespace quorvane::e2e {
namespace {

class ListLines : public ::testing::Test {
 protected:
  void SetUp() override {
    board.write_members({new_member_record("ANN LEE", 20, 3), new_member_record("BOB", 10, 3)});
    board.write_door_file(board.door_lines(0, "ANN LEE"));  // lines 12/29: 7, 1500
  }
  int bracklen(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {std::string(QUORVANE_BIN_DIR) + "/bracklen"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::run(board.dir(), argv, testing::faked_clock("2026-12-22 10:00:00"), "", output);
  }
  // A killed call's recovery file: its owner registered, its lines out of `list`.
  void leave_recovery_file(const std::string& list, const std::string& lines) {
    const std::string owner = "elsewhere-0badf00d.4242.1";
    board.write(derived_names::recovery_register(list), owner + "\r\n");
    board.write(derived_names::recovery_file(list, owner), "T 1 1\r\n" + lines);
  }
  Board board;
  std::string output;
};

// One table through both readers: `bracklen --list ANN LEE` lists the line exactly when ANN
// LEE's call applies it (credit removed, or the file offered).
TEST_F(ListLines, TheEditorListsWhatTheCallApplies) {
  const struct {
    bool queue;
    const char* line;
    bool applies;
  } cases[] = {
      {false, "ANN LEE:1:5:rejected", true},
      {false, "  ann lee:1:5:  ", true},
      {false, "ANN LEE:1:5", false},  // no third ":"
      {false, "ANN LEE::5:x", false},
      {false, "ANN LEE :1:5:x", false},
      {false, "ANN LEEX:1:5:x", false},
      {true, "ann lee|/F/A.ZIP|Letters|N|more", true},
      {true, "ANN LEE||Letters|N|", false},  // an empty path
      {true, "ANN LEE|/F/A.ZIP|Letters|N", false},
      {true, "ANN LEE X|/F/A.ZIP|Letters|N|", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const char* list = c.queue ? "VORNAXIL.SND" : "VORNAXIL.RMV";
    board.write("VORNAXIL.SND", "");
    board.write("VORNAXIL.RMV", "");
    board.write(list, std::string(c.line) + "\r\n");
    ASSERT_EQ(bracklen({c.queue ? "queue" : "remove-credit", "--list", "ANN LEE"}), 0) << output;
    const bool listed = output.find('\n') != output.size() - 1;  // more than the header
    const CallResult call = board.call(CallOptions().keyboard("Q"));
    ASSERT_EQ(call.status, 0) << call.screen;
    const bool applied =
        c.queue ? call.screen.find("LETTERS") != std::string::npos : board.read(list).empty();
    EXPECT_EQ(applied, c.applies) << call.screen;
    EXPECT_EQ(listed, applied) << output;
  }
}

TEST_F(ListLines, AListAndACancelSeeWhatAKilledCallLeft) {
  board.write("VORNAXIL.SND", "BOB|/F/B.ZIP|B|N|\r\n");
  leave_recovery_file("VORNAXIL.SND", "ANN LEE|/F/A.ZIP|LETTERS|N|\r\n");
  // Listed as what the next call applies, with no place in the list yet.
  ASSERT_EQ(bracklen({"queue", "--list", "ANN LEE"}), 0) << output;
  EXPECT_EQ(output, "LINE\tNAME\tPATH\tDESCRIPTION\tDELETE\n-\tANN LEE\t/F/A.ZIP\tLETTERS\tN\n");
  ASSERT_EQ(bracklen({"queue", "--cancel", "ANN LEE"}), 0) << output;
  EXPECT_NE(output.find("1 entry taken out of VORNAXIL.SND"), std::string::npos) << output;
  EXPECT_EQ(board.read("VORNAXIL.SND"), "BOB|/F/B.ZIP|B|N|\r\n");
  // The next call finds nothing to put back: the cancel held.
  const CallResult call = board.call(CallOptions().keyboard("Q"));
  EXPECT_EQ(call.screen.find("LETTERS"), std::string::npos) << call.screen;
  EXPECT_EQ(board.read("VORNAXIL.SND"), "BOB|/F/B.ZIP|B|N|\r\n");
  // Undone, the entry is back once.
  ASSERT_EQ(bracklen({"undo"}), 0) << output;
  EXPECT_EQ(board.read("VORNAXIL.SND"), "BOB|/F/B.ZIP|B|N|\r\nANN LEE|/F/A.ZIP|LETTERS|N|\r\n");
}

TEST_F(ListLines, CheckReportsLinesNoCallAppliesMissingFilesAndUnknownNames) {
  board.write("HERE.ZIP", "zip");
  board.write("VORNAXIL.SND", "ANN LEE|" + board.path("HERE.ZIP") +
                                  "|OK|N|\r\nANN LEE|/NO/SUCH.ZIP|GONE|N|\r\n"
                                  "CAROL|" +
                                  board.path("HERE.ZIP") + "|WHO|N|\r\nBOB|/F|D|N\r\n");
  board.write("VORNAXIL.RMV", "BOB:1:5\r\nANN LEE:1:5:\r\n");
  ASSERT_EQ(bracklen({"check"}), 1) << output;
  for (const char* finding : {
           "VORNAXIL.SND line 2: the queued file /NO/SUCH.ZIP is not there",
           "VORNAXIL.SND line 4: \"BOB|/F|D|N\" is no entry",
           "VORNAXIL.RMV line 1: \"BOB:1:5\" is no entry",
           "VORNAXIL.SND line 3: no member record holds the name \"CAROL\"",
       }) {
    EXPECT_NE(output.find(finding), std::string::npos) << finding << "\n" << output;
  }
  EXPECT_EQ(output.find("line 1: no member"), std::string::npos) << output;
  EXPECT_EQ(output.find("VORNAXIL.RMV line 2"), std::string::npos) << output;
}

// A link planted where a registered owner's recovery file goes (a root-only file behind it):
// the call neither reads nor follows it, says so in VORNAXIL.ERR and goes on.
TEST_F(ListLines, APlantedLinkNeverReachesTheQueue) {
  board.write("SECRET", "PASSWORD=HUNTER2|/F/S.ZIP|SECRET|Y|\r\n");
  ::chmod(board.path("SECRET").c_str(), 0600);
  board.write("VORNAXIL.SND", "");
  const std::string owner = "elsewhere-0badf00d.4242.1";
  board.write(derived_names::recovery_register("VORNAXIL.SND"), owner + "\r\n");
  ASSERT_EQ(::symlink(board.path("SECRET").c_str(),
                      board.path(derived_names::recovery_file("VORNAXIL.SND", owner)).c_str()),
            0);
  const CallResult call = board.call(CallOptions().keyboard("Q"));
  ASSERT_EQ(call.status, 0) << call.screen;
  EXPECT_EQ(board.read("VORNAXIL.SND"), "");
  EXPECT_NE(board.read("VORNAXIL.ERR").find("left alone: VORNAXIL.SND.RCV." + owner),
            std::string::npos)
      << board.read("VORNAXIL.ERR");
}

}  // namespace
}  // namespace quorvane::e2e
