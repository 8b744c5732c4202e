// The sysop typing as root in a board that another account owns: every program works as that
// account, so what it creates belongs to the board and what the board's account planted is
// followed with that account's rights only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/member_record.h"
#include "tests/support/scratch_board.h"
#include "tests/support/test_support.h"

namespace quorvane::e2e {
namespace {

std::string bin(const std::string& name) { return std::string(QUORVANE_BIN_DIR) + "/" + name; }

// The names under `dir` (itself included) that do not belong to `uid`.
std::vector<std::string> not_owned_by(const std::string& dir, uid_t uid) {
  std::vector<std::string> strangers;
  struct stat st {};
  if (lstat(dir.c_str(), &st) == 0 && st.st_uid != uid) strangers.push_back(dir);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (lstat(entry.path().c_str(), &st) == 0 && st.st_uid != uid)
      strangers.push_back(entry.path().string());
  }
  return strangers;
}

class RootInBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!account_.available()) GTEST_SKIP() << account_.why();
    board_.write_members({new_member_record("ANN LEE", 20, 3)});
    board_.write_door_file(board_.door_lines(0, "ANN LEE"));
    board_.write("QUEUED.ZIP", "a file to send");
    std::string host_user(315, '\0');  // the host's user file: one user, ANN LEE
    host_user[0] = 7;
    host_user.replace(1, 7, "ANN LEE");
    board_.write("SFUSERS.DAT", host_user);
  }
  int run(const std::vector<std::string>& argv, std::string& output) const {
    return testing::run(board_.dir(), argv, testing::faked_clock("2026-12-22 10:30:00"), "",
                        output);
  }

  testing::OtherAccount account_;
  Board board_;
};

TEST_F(RootInBoard, EveryProgramWorksAsTheBoardsAccountAndLeavesOnlyItsFiles) {
  struct Case {
    const char* what;
    std::function<int(std::string&)> run;
    int status;
  };
  const Case cases[] = {
      {"a local call",
       [&](std::string& out) {
         const CallResult call = board_.call(CallOptions().keyboard("x"));
         out = call.screen;
         return call.status;
       },
       0},
      {"vornaxil --check",
       [&](std::string& out) {
         return run({bin("vornaxil"), "--check", "DOOR.SYS"}, out);
       },
       0},
      {"bracklen queue",
       [&](std::string& out) {
         return run({bin("bracklen"), "queue", "ANN LEE", "QUEUED.ZIP", "A file"}, out);
       },
       0},
      {"bracklen set",
       [&](std::string& out) {
         return run({bin("bracklen"), "set", "ANN LEE", "level=30"}, out);
       },
       0},
      {"bracklen remove-credit",
       [&](std::string& out) {
         return run({bin("bracklen"), "remove-credit", "ANN LEE", "1", "10"}, out);
       },
       0},
      {"vxlift (a 3.0 file: left as it is)",
       [&](std::string& out) { return run({bin("vxlift")}, out); }, 0},
      {"rebuild (no users in SFUSERS.DAT: refused)",
       [&](std::string& out) { return run({bin("rebuild")}, out); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    account_.give_tree(board_.dir());
    std::string output;
    EXPECT_EQ(c.run(output), c.status) << output;
    EXPECT_NE(output.find("working as " + account_.name()), std::string::npos) << output;
    EXPECT_EQ(not_owned_by(board_.dir(), account_.uid()), std::vector<std::string>{}) << output;
  }
  // The nodes' account can go on: its own call takes the lock files root's runs left.
  if (const std::string why = account_.cannot_reach(QUORVANE_BIN_DIR); !why.empty())
    GTEST_SKIP() << "the node's own call: " << why;
  const int node = account_.run_as([&] { return board_.call(CallOptions().keyboard("x")).status; });
  EXPECT_EQ(node, 0);
}

// Links the board's account planted, to files only root may read and write: the caller log of
// the host directory and the download queue.
TEST_F(RootInBoard, LinksTheBoardsAccountPlantedAreNotFollowedWithRootsRights) {
  testing::ScratchDir root_only;  // 0700, root's
  const std::string log_victim = root_only.file("secrets");
  const std::string queue_victim = root_only.file("passwd");
  testing::write_bytes(log_victim, "root's own\n");
  testing::write_bytes(queue_victim, "root:x:0:0:root:/root:/bin/bash\n");
  ASSERT_EQ(chmod(log_victim.c_str(), 0600), 0);
  ASSERT_EQ(chmod(queue_victim.c_str(), 0600), 0);
  ASSERT_EQ(chmod(root_only.path().c_str(), 0755), 0);  // links resolve; the files stay root's
  ASSERT_EQ(symlink(log_victim.c_str(), board_.path("HOST/CALLERS.TMP").c_str()), 0);
  ASSERT_EQ(symlink(queue_victim.c_str(), board_.path("VORNAXIL.SND").c_str()), 0);
  account_.give_tree(board_.dir());

  const CallResult call = board_.call(CallOptions().keyboard("x"));
  std::string output;
  run({bin("bracklen"), "queue", "ANN LEE", "QUEUED.ZIP", "A file"}, output);
  EXPECT_EQ(testing::read_bytes(log_victim), "root's own\n") << call.screen;
  EXPECT_EQ(testing::read_bytes(queue_victim), "root:x:0:0:root:/root:/bin/bash\n") << output;
  struct stat st {};
  ASSERT_EQ(stat(queue_victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// The check run as root reports what the board's account may do: a list file an older run
// left as root's, mode 0600, locks the nodes out and is reported so.
TEST_F(RootInBoard, TheCheckReportsForTheBoardsAccount) {
  board_.write("VORNAXIL.RMV", "");
  account_.give_tree(board_.dir());
  ASSERT_EQ(chown(board_.path("VORNAXIL.RMV").c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(board_.path("VORNAXIL.RMV").c_str(), 0600), 0);
  std::string output;
  EXPECT_EQ(run({bin("vornaxil"), "--check", "DOOR.SYS"}, output), 1) << output;
  EXPECT_NE(output.find("working as " + account_.name()), std::string::npos) << output;
  const std::size_t line = output.find("VORNAXIL.RMV");
  ASSERT_NE(line, std::string::npos) << output;
  EXPECT_NE(output.substr(line, output.find('\n', line) - line).find("Permission denied"),
            std::string::npos)
      << output;
}

}  // namespace
}  // namespace quorvane::e2e
