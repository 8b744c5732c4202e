// The board's account: root becomes the owner of the member file (or of the directory) for
// good, new files in the data directory take the member file's owner, group and mode, and
// names that another account put there (the journal, a lock file, links and strangers' files
// in a directory of another account) are left alone or removed by name, never followed.
#include "platform/account.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/durable.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/lock.h"
#include "platform/record_file.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::OtherAccount;
using testing::read_bytes;
using testing::ScratchDir;
using testing::write_bytes;

// Runs `body` in a child process, so that a change of account stays there; its exit status.
int in_child(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    int status = 99;
    try {
      status = body();
    } catch (...) {
      status = 98;
    }
    _exit(status);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct stat status_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

std::string mkdir_owned(const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
  EXPECT_EQ(mkdir(path.c_str(), mode), 0) << path;
  EXPECT_EQ(chown(path.c_str(), uid, gid), 0);
  EXPECT_EQ(chmod(path.c_str(), mode), 0);
  return path;
}

void write_owned(const std::string& path, const std::string& bytes, uid_t uid, gid_t gid,
                 mode_t mode) {
  write_bytes(path, bytes);
  ASSERT_EQ(chown(path.c_str(), uid, gid), 0);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// Three accounts: the board's (a member of the helper's group too), a node account of the
// board's group, and the helper, a stranger to the board.
class Accounts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!board_.available()) GTEST_SKIP() << board_.why();
    ASSERT_TRUE(helper_.available()) << helper_.why();
    ASSERT_TRUE(node_.available()) << node_.why();
    ASSERT_TRUE(board_.join_group_of(helper_));
    ASSERT_TRUE(node_.join_group_of(board_));
    // Every account may reach the scratch directory's subdirectories.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  }
  void TearDown() override {
    forget_board_for_testing();
    set_left_alone_sink(nullptr);
  }

  OtherAccount board_, helper_, node_;
  ScratchDir dir_;
};

TEST_F(Accounts, RootWorksAsTheBoardsAccountAndNothingElseChangesAccount) {
  struct Case {
    const char* what;
    bool member_file, member_of_board, directory_of_board, as_root, switches;
  };
  const Case cases[] = {
      {"member file of the board", true, true, false, true, true},
      {"no member file, directory of the board", false, false, true, true, true},
      {"member file left by root in the board's directory", true, false, true, true, true},
      {"a board of root's own", true, false, false, true, false},
      {"the board's own account", true, true, true, false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uid_t dir_uid = c.directory_of_board ? board_.uid() : 0;
    const std::string sub = mkdir_owned(dir_.file("b" + std::to_string(++n)), dir_uid,
                                        c.directory_of_board ? board_.gid() : 0, 0755);
    if (c.member_file) {
      write_owned(sub + "/VORNAXIL.DAT", std::string(82, 'A'), c.member_of_board ? board_.uid() : 0,
                  c.member_of_board ? board_.gid() : 0, 0644);
    }
    auto body = [&] {
      if (chdir(sub.c_str()) != 0) return 10;
      const uid_t before = geteuid();
      const std::string line = work_as_board_account("VORNAXIL.DAT");
      if (!c.switches) return line.empty() && geteuid() == before ? 0 : 11;
      if (line.find("working as " + board_.name()) == std::string::npos) return 12;
      if (getuid() != board_.uid() || geteuid() != board_.uid() || getegid() != board_.gid())
        return 13;
      // Its supplementary groups come along (the helper's group, from /etc/group).
      gid_t groups[64];
      const int count = getgroups(64, groups);
      if (std::find(groups, groups + std::max(count, 0), helper_.gid()) == groups + count)
        return 14;
      // For good: root's rights cannot be taken back.
      if (setuid(0) == 0) return 15;
      return 0;
    };
    EXPECT_EQ(c.as_root ? in_child(body) : board_.run_as(body), 0);
  }
}

TEST_F(Accounts, NewFilesInTheDataDirectoryTakeTheMemberFilesOwnerGroupAndMode) {
  const std::string board = mkdir_owned(dir_.file("board"), board_.uid(), board_.gid(), 0775);
  mkdir_owned(board + "/HOST", board_.uid(), board_.gid(), 0775);
  // The member file: the helper's group (one of the board's account), 0640.
  write_owned(board + "/VORNAXIL.DAT", std::string(82, 'A'), board_.uid(), helper_.gid(), 0640);
  ASSERT_EQ(in_child([&] {
              umask(022);
              if (chdir(board.c_str()) != 0) return 10;
              work_as_board_account("VORNAXIL.DAT");
              append_line("VORNAXIL.LOG", "a change");
              rewrite_file("VORNAXIL.SND", "A|B|C|N\r\n");
              ensure_file_exists("VORNAXIL.RMV");
              { RecordFile made("VORNAXIL.OLD", 82); }
              append_line("HOST/CALLERS.TMP", "a caller");
              return 0;
            }),
            0);
  for (const char* name : {"VORNAXIL.LOG", "VORNAXIL.SND", "VORNAXIL.RMV", "VORNAXIL.OLD"}) {
    SCOPED_TRACE(name);
    const struct stat st = status_of(board + "/" + name);
    EXPECT_EQ(st.st_uid, board_.uid());
    EXPECT_EQ(st.st_gid, helper_.gid());
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
  // Outside the data directory a new file is as the account and its umask make it.
  const struct stat host = status_of(board + "/HOST/CALLERS.TMP");
  EXPECT_EQ(host.st_gid, board_.gid());
  EXPECT_EQ(host.st_mode & 07777, 0644u);

  // No member file yet: the directory's owner and group.
  const std::string empty = mkdir_owned(dir_.file("empty"), board_.uid(), helper_.gid(), 0775);
  ASSERT_EQ(in_child([&] {
              if (chdir(empty.c_str()) != 0) return 10;
              work_as_board_account("VORNAXIL.DAT");
              { RecordFile made("VORNAXIL.DAT", 82); }
              append_line("VORNAXIL.ERR", "a line");
              return 0;
            }),
            0);
  for (const char* name : {"VORNAXIL.DAT", "VORNAXIL.ERR"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(status_of(empty + "/" + name).st_uid, board_.uid());
    EXPECT_EQ(status_of(empty + "/" + name).st_gid, helper_.gid());
  }

  // A group board (member file 0660): the lock file of a list not made yet is the group's too.
  const std::string group = mkdir_owned(dir_.file("group"), board_.uid(), helper_.gid(), 0775);
  write_owned(group + "/VORNAXIL.DAT", std::string(82, 'A'), board_.uid(), helper_.gid(), 0660);
  ASSERT_EQ(in_child([&] {
              umask(022);
              if (chdir(group.c_str()) != 0) return 10;
              work_as_board_account("VORNAXIL.DAT");
              FileLock lock("VORNAXIL.SND");
              return 0;
            }),
            0);
  const struct stat lock = status_of(group + "/VORNAXIL.SND.LCK");
  EXPECT_EQ(lock.st_gid, helper_.gid());
  EXPECT_EQ(lock.st_mode & 07777, 0660u);
}

TEST_F(Accounts, OwnerProblemNamesOnlyAccountsThatMayNotWrite) {
  struct Case {
    const char* what;
    uid_t owner;
    gid_t group;
    mode_t reference_mode;
    bool refused;
  };
  // The reference is the helper's file in its own group, of which the board's account is a
  // member and the node account is not.
  const Case cases[] = {
      {"root", 0, 0, 0644, false},
      {"the reference's owner", helper_.uid(), 0, 0644, false},
      {"a member of a group that may write", board_.uid(), 0, 0664, false},
      {"a member of a group that may only read", board_.uid(), 0, 0644, true},
      {"no member of the group that may write", node_.uid(), node_.gid(), 0664, true},
      {"a file given the group that may write (by a member)", node_.uid(), helper_.gid(), 0664,
       false},
      {"anyone where all may write", node_.uid(), 0, 0666, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    struct stat reference {};
    reference.st_uid = helper_.uid();
    reference.st_gid = helper_.gid();
    reference.st_mode = S_IFREG | c.reference_mode;
    struct stat st {};
    st.st_uid = c.owner;
    st.st_gid = c.group;
    st.st_mode = S_IFREG | 0644;
    st.st_nlink = 1;
    const std::string problem = planted_problem(st, reference);
    EXPECT_EQ(!problem.empty(), c.refused) << problem;
    if (c.refused) {
      EXPECT_NE(problem.find("belongs to"), std::string::npos) << problem;
    }
  }
}

// What planted journals name: a private file beside the board, where a missing file would go.
class PlantedJournal : public Accounts {
 protected:
  std::string members_ = dir_.file("VORNAXIL.DAT");
  std::string journal_ = members_ + ".JNL";
  std::string private_ = dir_.file("PRIVATE");
  std::string missing_ = dir_.file("MISSING");
};

TEST_F(PlantedJournal, IsRemovedByNameAndNothingItNamesIsTouched) {
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"link to a private file",
       [&] { ASSERT_EQ(symlink(private_.c_str(), journal_.c_str()), 0); }},
      {"link to a missing file",
       [&] { ASSERT_EQ(symlink(missing_.c_str(), journal_.c_str()), 0); }},
      {"link to /dev/zero", [&] { ASSERT_EQ(symlink("/dev/zero", journal_.c_str()), 0); }},
      {"FIFO", [&] { ASSERT_EQ(mkfifo(journal_.c_str(), 0600), 0); }},
      {"second name of a private file",
       [&] { ASSERT_EQ(link(private_.c_str(), journal_.c_str()), 0); }},
      {"not an entry", [&] { write_bytes(journal_, "not a journal entry at all"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_owned(members_, std::string(82 * 10, 'A'), 0, 0, 0644);
    write_owned(private_, "PASSWORD=root-only\n", 0, 0, 0600);
    unlink(missing_.c_str());
    unlink(journal_.c_str());
    c.plant();
    std::vector<std::string> said;
    set_left_alone_sink([&](const std::string& line) { said.push_back(line); });
    {
      RecordFile file(members_, 82, RecordFile::Writes::kJournaled);
      file.write(7, std::string(82, 'B').data());  // across a sector: journaled
    }
    RecordFile::replay_journal(members_, 82);
    EXPECT_EQ(read_bytes(private_), "PASSWORD=root-only\n");
    EXPECT_EQ(status_of(private_).st_mode & 07777, 0600u);
    EXPECT_FALSE(testing::exists(missing_));
    EXPECT_EQ(read_bytes(members_).substr(82 * 6, 82), std::string(82, 'B'));
    const struct stat journal = status_of(journal_);
    EXPECT_TRUE(S_ISREG(journal.st_mode));
    EXPECT_EQ(journal.st_nlink, 1u);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find(journal_), std::string::npos) << said[0];
  }
}

// A link to a missing file where a program would create one (the caller log, a list): no file
// is made where the link points, whoever planted it.
TEST(PlantedLink, NoFileIsCreatedThroughALinkToAMissingFile) {
  ScratchDir dir;
  const std::string missing = dir.file("profile.d-script");
  const std::string name = dir.file("CALLERS.TMP");
  ASSERT_EQ(symlink(missing.c_str(), name.c_str()), 0);
  const std::function<void()> uses[] = {
      [&] { append_line(name, "a caller"); },
      [&] { ensure_file_exists(name); },
      [&] { read_file_creating(name); },
      [&] { RecordFile file(name, 82); },
  };
  for (const auto& use : uses) {
    try {
      use();
      ADD_FAILURE() << "a file was opened through the link";
    } catch (const FatalError& e) {
      EXPECT_NE(std::string(e.what()).find("symbolic link"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(testing::exists(missing));
  }
}

TEST_F(Accounts, LockFileOfAnotherFileOrAStrangerIsNotMended) {
  const std::string guarded = dir_.file("VORNAXIL.SND");
  const std::string lock = guarded + ".LCK";
  const std::string other = dir_.file("OTHER");
  struct Case {
    const char* what;
    std::function<void()> plant;
    uid_t owner;
  };
  const Case cases[] = {
      {"second name of another file",
       [&] {
         write_owned(other, "root's\n", 0, 0, 0644);
         ASSERT_EQ(link(other.c_str(), lock.c_str()), 0);
       },
       0},
      {"a stranger's file", [&] { write_owned(lock, "", helper_.uid(), helper_.gid(), 0666); },
       helper_.uid()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_owned(guarded, "", board_.uid(), board_.gid(), 0644);
    unlink(lock.c_str());
    unlink(other.c_str());
    c.plant();
    const struct stat before = status_of(lock);
    try {
      FileLock held(guarded);
      ADD_FAILURE() << "the lock was taken";
    } catch (const FatalError& e) {
      EXPECT_NE(std::string(e.what()).find(lock), std::string::npos) << e.what();
    }
    const struct stat after = status_of(lock);
    EXPECT_EQ(after.st_uid, c.owner);
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
}

// A node account in the board's directory: it follows no link there and uses no file of an
// account that may not write the directory.
TEST_F(Accounts, InADirectoryOfAnotherAccountNoLinkIsFollowedAndNoStrangersFileUsed) {
  const std::string board = mkdir_owned(dir_.file("board"), board_.uid(), board_.gid(), 0770);
  const std::string home = mkdir_owned(dir_.file("home"), node_.uid(), node_.gid(), 0700);
  write_owned(home + "/private", "the node's own\n", node_.uid(), node_.gid(), 0600);
  ASSERT_EQ(symlink((home + "/private").c_str(), (board + "/VORNAXIL.SND").c_str()), 0);
  write_owned(board + "/VORNAXIL.RMV", "A:1:2\r\n", helper_.uid(), helper_.gid(), 0666);
  write_owned(board + "/VORNAXIL.CFG", "RATIO=3\r\n", board_.uid(), board_.gid(), 0660);
  // In the node's own directory a link is followed and a stranger's file used.
  ASSERT_EQ(symlink((board + "/VORNAXIL.CFG").c_str(), (home + "/config").c_str()), 0);
  write_owned(home + "/left", "by the helper\n", helper_.uid(), helper_.gid(), 0644);
  struct Case {
    const char* what;
    std::function<void()> act;
    const char* refusal;  // nullptr: it goes through
  };
  const std::string snd = board + "/VORNAXIL.SND", rmv = board + "/VORNAXIL.RMV";
  const Case cases[] = {
      {"read through a link", [&] { read_file(snd); }, "symbolic link"},
      {"append through a link", [&] { append_line(snd, "X"); }, "symbolic link"},
      {"rewrite through a link", [&] { rewrite_file(snd, "X\r\n"); }, "symbolic link"},
      {"read a stranger's file", [&] { read_file(rmv); }, "belongs to"},
      {"rewrite a stranger's file", [&] { rewrite_file(rmv, "X\r\n"); }, "belongs to"},
      {"read the board's own file", [&] { read_file(board + "/VORNAXIL.CFG"); }, nullptr},
      {"read through a link in its own directory", [&] { read_file(home + "/config"); }, nullptr},
      {"append through a link in its own directory", [&] { append_line(home + "/config", "X"); },
       nullptr},
      {"append through a link in its own directory, flushed",
       [&] {
         append_line_flushed_later(home + "/config", "Y");
         flush_appended_files();
       },
       nullptr},
      {"read a stranger's file in its own directory", [&] { read_file(home + "/left"); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // This process (root) knows its account already: each child must go by its own.
    ASSERT_EQ(running_account(), 0u);
    const int status = node_.run_as(
        [&] {
          try {
            c.act();
            return c.refusal == nullptr ? 0 : 1;
          } catch (const FatalError& e) {
            return c.refusal != nullptr &&
                           std::string(e.what()).find(c.refusal) != std::string::npos
                       ? 0
                       : 2;
          }
        },
        {board_.gid()});
    EXPECT_EQ(status, 0);
  }
  EXPECT_EQ(read_bytes(home + "/private"), "the node's own\n");
  EXPECT_EQ(read_bytes(rmv), "A:1:2\r\n");
  EXPECT_EQ(read_bytes(board + "/VORNAXIL.CFG"), "RATIO=3\r\nX\r\nY\r\n");
  EXPECT_TRUE(S_ISLNK(status_of(snd).st_mode));
}

}  // namespace
}  // namespace quorvane
