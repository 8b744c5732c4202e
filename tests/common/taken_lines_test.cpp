// The shared lists' one take / put-back / rewrite: what another process left beside a list is
// found by its exact name, taken back only from a dead owner of any machine, and only when
// it is a plain file one of the list's writers made; anything else is left alone, named.
#include "common/taken_lines.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/derived_names.h"
#include "platform/files.h"
#include "platform/owned_file.h"
#include "platform/system_calls.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::read_bytes;
using testing::write_bytes;

// A take that takes nothing: the list gets back what dead owners left, nothing else.
std::vector<std::string> take_nothing(const std::string& list, std::vector<std::string>* notes) {
  ListAccess access;
  access.note = [notes](const std::string& line) { notes->push_back(line); };
  TakenLines::take(
      list,
      [](const std::vector<std::string>& lines) {
        return TakenLines::Split{{}, lines, false};
      },
      access);
  return *notes;
}

class LeftBeside : public ::testing::Test {
 protected:
  // A dead owner of another machine, its recovery file saying its lines are out of the list.
  const std::string owner = "elsewhere-0badf00d." + std::to_string(::getpid()) + ".1";
  std::string list() const { return dir_.file("VORNAXIL.SND"); }
  std::string recovery() const { return derived_names::recovery_file(list(), owner); }
  void SetUp() override {
    write_bytes(list(), "BOB|/F/B.ZIP|B|N|\r\n");
    write_bytes(derived_names::recovery_register(list()), owner + "\r\n");
    write_bytes(dir_.file("secret"), "T 1 1\r\nPASSWORD=HUNTER2\r\n");
    ::chmod(dir_.file("secret").c_str(), 0600);
  }
  testing::ScratchDir dir_;
};

TEST_F(LeftBeside, ADeadOwnersLinesComeBackWhateverMachineOrPidItNames) {
  // Its pid is a live process here (this one): only the lock of the file decides.
  write_bytes(recovery(), "T 1 1\r\nANN|/F/1.ZIP|ONE|N|\r\n");
  write_bytes(derived_names::inode_keeper(list(), owner, 2), "an old queue");
  // A look alone shows what the next take puts back, and changes nothing.
  EXPECT_EQ(TakenLines::left_by_the_dead(list()), std::vector<std::string>{"ANN|/F/1.ZIP|ONE|N|"});
  EXPECT_EQ(read_bytes(list()), "BOB|/F/B.ZIP|B|N|\r\n");
  std::vector<std::string> notes;
  take_nothing(list(), &notes);
  EXPECT_EQ(read_bytes(list()), "BOB|/F/B.ZIP|B|N|\r\nANN|/F/1.ZIP|ONE|N|\r\n");
  EXPECT_FALSE(testing::exists(recovery()));
  EXPECT_FALSE(testing::exists(derived_names::inode_keeper(list(), owner, 2)));
  EXPECT_TRUE(notes.empty());
}

// A network file system's inode numbers take all 64 bits (GlusterFS's, from the file's id).
TEST_F(LeftBeside, AnInodeNumberOfTwentyDigitsIsReadBack) {
  write_bytes(recovery(), "T 18446744073709551615 1\r\nANN|/F/1.ZIP|ONE|N|\r\n");
  std::vector<std::string> notes;
  take_nothing(list(), &notes);
  EXPECT_EQ(read_bytes(list()), "BOB|/F/B.ZIP|B|N|\r\nANN|/F/1.ZIP|ONE|N|\r\n");
  EXPECT_FALSE(testing::exists(recovery()));
  EXPECT_TRUE(notes.empty());
  // One past the largest is no number: the file is left alone, with one line.
  write_bytes(recovery(), "T 18446744073709551616 1\r\nANN|/F/2.ZIP|TWO|N|\r\n");
  write_bytes(derived_names::recovery_register(list()), owner + "\r\n");
  take_nothing(list(), &notes);
  EXPECT_TRUE(testing::exists(recovery()));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("not a recovery file"), std::string::npos) << notes[0];
}

// An owner that is done removes its file while another process looks at it (between the
// other's open and its look at the file): a file with no name left is gone, no refusal.
TEST_F(LeftBeside, AFileRemovedWhileItIsOpenedIsGoneNotRefused) {
  write_bytes(recovery(), "T 1 1\r\nANN|/F/1.ZIP|ONE|N|\r\n");
  static std::string removed;
  removed = recovery();
  os::ScopedTable saved;
  os::table().fstat = [](int fd, struct stat* st) {
    char name[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    if (!removed.empty() && ::readlink(link.c_str(), name, sizeof name - 1) > 0 &&
        removed == name) {
      ::unlink(removed.c_str());  // the owner, done with it
      removed.clear();
    }
    return os::system_table().fstat(fd, st);
  };
  std::vector<std::string> notes;
  take_nothing(list(), &notes);
  EXPECT_TRUE(removed.empty()) << "the file was never looked at";
  EXPECT_TRUE(notes.empty()) << notes[0];
  EXPECT_EQ(read_bytes(list()), "BOB|/F/B.ZIP|B|N|\r\n");
}

TEST_F(LeftBeside, ALiveOwnersFileStaysWhereverItRuns) {
  write_bytes(recovery(), "T 1 1\r\nANN|/F/1.ZIP|ONE|N|\r\n");
  // Its owner holds the file's lock (on another machine, or here with a pid long gone).
  const int fd = ::open(recovery().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);
  EXPECT_TRUE(TakenLines::left_by_the_dead(list()).empty());
  std::vector<std::string> notes;
  take_nothing(list(), &notes);
  EXPECT_EQ(read_bytes(list()), "BOB|/F/B.ZIP|B|N|\r\n");
  EXPECT_TRUE(testing::exists(recovery()));
  ::close(fd);
}

TEST_F(LeftBeside, OnlyARegisteredOwnersFileIsEverRead) {
  write_bytes(derived_names::recovery_file(list(), "planted.1.1"), "T 1 1\r\nANN|/X|Y|Y|\r\n");
  std::vector<std::string> notes;
  take_nothing(list(), &notes);
  EXPECT_EQ(read_bytes(list()), "BOB|/F/B.ZIP|B|N|\r\n");
  EXPECT_TRUE(notes.empty());
}

// Names planted where a registered owner's recovery file goes: none is followed, read or
// waited on; each is left as it was, with one line naming it.
TEST_F(LeftBeside, APlantedNameIsLeftAloneWithOneLine) {
  testing::OtherAccount other;
  struct Case {
    const char* what;
    std::function<bool(const std::string& at)> plant;  // false: cannot be planted here
  };
  const std::string secret = dir_.file("secret");
  const Case cases[] = {
      {"a link to a private file",
       [&](const std::string& at) { return ::symlink(secret.c_str(), at.c_str()) == 0; }},
      {"a second name of a private file",
       [&](const std::string& at) { return ::link(secret.c_str(), at.c_str()) == 0; }},
      {"a link to /dev/zero",
       [](const std::string& at) { return ::symlink("/dev/zero", at.c_str()) == 0; }},
      {"a device",
       [](const std::string& at) {
         return ::mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0;
       }},
      {"a FIFO", [](const std::string& at) { return ::mkfifo(at.c_str(), 0666) == 0; }},
      {"a plain file of an account that may not write the list",
       [&](const std::string& at) {
         if (!other.available()) return false;
         write_bytes(at, "T 1 1\r\nANN|/etc/shadow|SURPRISE|Y|\r\n");
         return ::chown(at.c_str(), other.uid(), other.gid()) == 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(recovery().c_str());
    if (!c.plant(recovery())) {
      std::cout << "not planted here: " << c.what << "\n";
      continue;
    }
    struct stat before {};
    ASSERT_EQ(::lstat(recovery().c_str(), &before), 0);
    std::vector<std::string> notes;
    const auto t0 = std::chrono::steady_clock::now();
    take_nothing(list(), &notes);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(read_bytes(list()), "BOB|/F/B.ZIP|B|N|\r\n");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find(recovery()), std::string::npos) << notes[0];
    struct stat after {};
    ASSERT_EQ(::lstat(recovery().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
  EXPECT_EQ(read_bytes(secret), "T 1 1\r\nPASSWORD=HUNTER2\r\n");
}

// The editor's rewrite of a list decides on the lines a dead owner kept out, put back first,
// so a cancel takes them too and nothing comes back after it.
TEST_F(LeftBeside, ARewriteDecidesWithWhatADeadOwnerKeptPutBackFirst) {
  write_bytes(recovery(), "T 1 1\r\nANN|/F/1.ZIP|ONE|N|\r\n");
  std::vector<std::string> seen;
  TakenLines::rewrite(list(), [&](const std::vector<std::string>& lines) {
    seen = lines;
    return std::optional<std::vector<std::string>>(std::vector<std::string>{lines[0]});
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"BOB|/F/B.ZIP|B|N|", "ANN|/F/1.ZIP|ONE|N|"}));
  EXPECT_EQ(read_bytes(list()), "BOB|/F/B.ZIP|B|N|\r\n");
  EXPECT_FALSE(testing::exists(recovery()));
  std::vector<std::string> notes;
  take_nothing(list(), &notes);
  EXPECT_EQ(read_bytes(list()), "BOB|/F/B.ZIP|B|N|\r\n");
}

// The list's rewrite fails after a dead owner's lines were marked as going back: its file and
// the second name of the list it now names both stay, and the next take puts the lines back.
TEST_F(LeftBeside, AFailedRewriteKeepsWhatItWasPuttingBack) {
  write_bytes(recovery(), "T 1 1\r\nANN|/F/1.ZIP|ONE|N|\r\n");
  set_rewrite_hook_for_testing(
      [](const std::string&) { throw std::runtime_error("the disk failed"); });
  std::vector<std::string> notes;
  EXPECT_THROW(take_nothing(list(), &notes), std::runtime_error);
  set_rewrite_hook_for_testing({});
  EXPECT_EQ(read_bytes(list()), "BOB|/F/B.ZIP|B|N|\r\n");
  EXPECT_TRUE(testing::exists(recovery()));
  EXPECT_TRUE(testing::exists(derived_names::inode_keeper(list(), owner, 2)));
  take_nothing(list(), &notes);
  EXPECT_EQ(read_bytes(list()), "BOB|/F/B.ZIP|B|N|\r\nANN|/F/1.ZIP|ONE|N|\r\n");
  EXPECT_FALSE(testing::exists(recovery()));
  EXPECT_FALSE(testing::exists(derived_names::inode_keeper(list(), owner, 2)));
}

// Two processes with one pid, each in a pid namespace of its own (two machines, or two
// containers of one), both holding lines taken when they are killed: each kept its own
// recovery file, and the next take puts both back, once each.
TEST(TakenLinesAcrossPidNamespaces, TwoProcessesOfOnePidKeepTheirOwnRecoveryFiles) {
  testing::ScratchDir dir;
  const std::string list = dir.file("VORNAXIL.SND");
  const std::string both = "ANN|/F/A.ZIP|A|N|\r\nBOB|/F/B.ZIP|B|N|\r\n";
  write_bytes(list, both);
  int die[2];
  ASSERT_EQ(::pipe(die), 0);
  std::vector<pid_t> children;
  for (const char* member : {"ANN", "BOB"}) {
    int taken[2];
    ASSERT_EQ(::pipe(taken), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(die[1]);
      if (::unshare(CLONE_NEWPID) != 0) _exit(77);
      const pid_t first = fork();  // pid 1 of the new namespace
      if (first == 0) {
        TakenLines::take(list, [member](const std::vector<std::string>& lines) {
          TakenLines::Split split;
          for (const std::string& l : lines)
            (l.rfind(member, 0) == 0 ? split.recorded : split.kept).push_back(l);
          split.took = !split.recorded.empty();
          return split;
        }).release();  // killed below: nothing settles or puts back
        const char pid_one = ::getpid() == 1 ? '1' : 'x';
        (void)!::write(taken[1], &pid_one, 1);
        char c;
        (void)!::read(die[0], &c, 1);  // alive until the test lets go
        _exit(0);
      }
      int status = 0;
      ::waitpid(first, &status, 0);
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 4);
    }
    children.push_back(child);
    ::close(taken[1]);
    char got = 0;
    const bool said = ::read(taken[0], &got, 1) == 1;
    ::close(taken[0]);
    if (!said) {
      int status = 0;
      ::waitpid(child, &status, 0);
      if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no pid namespace here (needs root)";
      FAIL() << "the taking process ended early: " << status;
    }
    EXPECT_EQ(got, '1');
  }
  EXPECT_EQ(read_bytes(list), "");
  ::close(die[1]);  // both end, their locks with them
  for (pid_t child : children) ::waitpid(child, nullptr, 0);
  ::close(die[0]);
  std::vector<std::string> notes;
  take_nothing(list, &notes);
  const std::string back = read_bytes(list);
  EXPECT_EQ(back.size(), both.size()) << back;
  EXPECT_NE(back.find("ANN|/F/A.ZIP|A|N|\r\n"), std::string::npos) << back;
  EXPECT_NE(back.find("BOB|/F/B.ZIP|B|N|\r\n"), std::string::npos) << back;
  EXPECT_TRUE(notes.empty());
}

}  // namespace
}  // namespace quorvane
