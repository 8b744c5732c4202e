#include "platform/lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/system_calls.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::ScratchDir;

using testing::lock_is_free;

char read_byte(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return 0;
  char c = 0;
  return read(fd, &c, 1) == 1 ? c : 0;
}

// A child that holds what `hold` takes until it is killed; its pid once it holds it, or -1.
pid_t fork_holding(const std::function<void()>& hold) {
  int events[2];
  if (pipe(events) != 0) return -1;
  const pid_t holder = fork();
  if (holder == 0) {
    hold();
    (void)!write(events[1], "L", 1);
    pause();
    _exit(0);
  }
  const bool holds = read_byte(events[0], 5000) == 'L';
  close(events[0]);
  close(events[1]);
  return holds ? holder : -1;
}

// A child that holds the lock on `path` until it is killed; its pid once it holds it, or -1.
pid_t fork_holder(const std::string& path) {
  return fork_holding([&] { new FileLock(path); });
}

TEST(FileLock, LockFileBesideTheResolvedName) {
  ScratchDir dir;
  testing::write_bytes(dir.file("vornaxil.dat"), "");
  EXPECT_EQ(FileLock::lock_path_for(dir.file("VORNAXIL.DAT")), dir.file("vornaxil.dat.LCK"));
  testing::write_bytes(dir.file("DAILYLMT.DAT.lck"), "");
  EXPECT_EQ(FileLock::lock_path_for(dir.file("DAILYLMT.DAT")), dir.file("DAILYLMT.DAT.lck"));
  {
    FileLock lock(dir.file("VORNAXIL.DAT"));
    EXPECT_FALSE(lock_is_free(dir.file("VORNAXIL.DAT")));
    rewrite_file(dir.file("VORNAXIL.DAT"), "x");  // replacing the data file keeps the lock
    EXPECT_FALSE(lock_is_free(dir.file("VORNAXIL.DAT")));
  }
  EXPECT_TRUE(lock_is_free(dir.file("VORNAXIL.DAT")));
}

TEST(FileLock, SecondProcessWaitsForTheFirst) {
  ScratchDir dir;
  const std::string path = dir.file("VORNAXIL.OLD");
  int events[2], release[2];
  ASSERT_EQ(pipe(events), 0);
  ASSERT_EQ(pipe(release), 0);

  const pid_t holder = fork();
  if (holder == 0) {
    {
      FileLock lock(path);
      (void)!write(events[1], "L", 1);
      char c;
      (void)!read(release[0], &c, 1);
      (void)!write(events[1], "R", 1);
    }
    _exit(0);
  }
  ASSERT_EQ(read_byte(events[0], 5000), 'L');

  const pid_t waiter = fork();
  if (waiter == 0) {
    FileLock lock(path);
    (void)!write(events[1], "G", 1);
    _exit(0);
  }
  // The waiter must not get the lock while the holder has it.
  EXPECT_EQ(read_byte(events[0], 300), 0);
  EXPECT_FALSE(lock_is_free(path));
  ASSERT_EQ(write(release[1], "x", 1), 1);
  EXPECT_EQ(read_byte(events[0], 5000), 'R');
  EXPECT_EQ(read_byte(events[0], 5000), 'G');
  waitpid(holder, nullptr, 0);
  waitpid(waiter, nullptr, 0);
  EXPECT_TRUE(lock_is_free(path));
}

TEST(FileLock, KilledHolderReleasesTheLock) {
  ScratchDir dir;
  const std::string path = dir.file("VORNAXIL.DAT");
  const pid_t holder = fork_holder(path);
  ASSERT_GT(holder, 0);
  EXPECT_FALSE(lock_is_free(path));
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_TRUE(lock_is_free(path));
  FileLock again(path);
  struct stat st;
  EXPECT_EQ(stat(FileLock::lock_path_for(path).c_str(), &st), 0);  // the lock file stays
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(FileLock, LockFileGivesReadAndWriteExactlyToWhoMayWriteTheFile) {
  const struct {
    mode_t guarded, lock;
  } cases[] = {{0644, 0600}, {0664, 0660}, {0666, 0666}, {0600, 0600},
               {0640, 0600}, {0620, 0660}, {0444, 0600}};
  for (const auto& c : cases) {
    ScratchDir dir;
    const std::string path = dir.file("VORNAXIL.DAT");
    testing::write_bytes(path, "");
    ASSERT_EQ(chmod(path.c_str(), c.guarded), 0);
    { FileLock lock(path); }
    EXPECT_EQ(mode_of(path + ".LCK"), c.lock) << std::oct << c.guarded;
    // An existing lock file of the wrong mode is mended by its owner.
    ASSERT_EQ(chmod((path + ".LCK").c_str(), 0644), 0);
    { FileLock lock(path); }
    EXPECT_EQ(mode_of(path + ".LCK"), c.lock) << std::oct << c.guarded;
  }
}

// The board's files belong to one account; another account that may only read them tries to
// hold a lock (which would stall every node), and root runs a command first.
class LockAccountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!board_.available()) GTEST_SKIP() << board_.why();
    ASSERT_TRUE(reader_.available()) << reader_.why();
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    testing::write_bytes(path_, "members");
    ASSERT_EQ(chown(path_.c_str(), board_.uid(), board_.gid()), 0);
    ASSERT_EQ(chmod(path_.c_str(), 0644), 0);
    ASSERT_EQ(chown(dir_.path().c_str(), board_.uid(), board_.gid()), 0);
  }
  // Runs FileLock as `account`: 0 locked, 2 FatalError, 3 other.
  int lock_as(const testing::OtherAccount& account) {
    return account.run_as([&] {
      try {
        FileLock lock(path_);
        return 0;
      } catch (const FatalError& e) {
        message_pipe(e.what());
        return 2;
      } catch (...) {
        return 3;
      }
    });
  }
  void message_pipe(const std::string& text) { testing::write_bytes(dir_.file("message"), text); }
  struct stat lock_stat() {
    struct stat st {};
    EXPECT_EQ(stat((path_ + ".LCK").c_str(), &st), 0);
    return st;
  }

  testing::OtherAccount board_;
  testing::OtherAccount reader_;
  ScratchDir dir_;
  std::string path_ = dir_.file("VORNAXIL.DAT");
};

TEST_F(LockAccountsTest, AnAccountThatMayOnlyReadCannotHoldTheLock) {
  ASSERT_EQ(lock_as(board_), 0);
  EXPECT_EQ(lock_stat().st_mode & 07777, 0600u);
  const std::string lock_path = path_ + ".LCK";
  const int stalled = reader_.run_as([&] {
    const int fd = open(lock_path.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    struct flock whole {};
    whole.l_type = F_RDLCK;
    whole.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &whole) == 0 ? 1 : 0;
  });
  EXPECT_EQ(stalled, 0) << "a read-only account could hold a lock";
  // It reads without the lock (may_write says so); a lock is one line naming owner and mode.
  ASSERT_TRUE(chmod(dir_.path().c_str(), 0777) == 0);  // for the test's message file
  EXPECT_EQ(reader_.run_as([&] { return FileLock::may_write(path_) ? 1 : 0; }), 0);
  EXPECT_EQ(lock_as(reader_), 2);
  const std::string message = testing::read_bytes(dir_.file("message"));
  EXPECT_NE(message.find("mode 0600"), std::string::npos) << message;
  EXPECT_NE(message.find("owner qvtest"), std::string::npos) << message;
}

TEST_F(LockAccountsTest, RootRunningFirstDoesNotLockTheBoardOut) {
  { FileLock lock(path_); }  // root, before any call made the lock file
  const struct stat st = lock_stat();
  EXPECT_EQ(st.st_uid, board_.uid());
  EXPECT_EQ(st.st_gid, board_.gid());
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(lock_as(board_), 0);

  // A root-owned 0644 lock file left by an older run is mended by the next run as root.
  ASSERT_EQ(chown((path_ + ".LCK").c_str(), 0, 0), 0);
  ASSERT_EQ(chmod((path_ + ".LCK").c_str(), 0644), 0);
  { FileLock lock(path_); }
  EXPECT_EQ(lock_stat().st_uid, board_.uid());
  EXPECT_EQ(lock_stat().st_mode & 07777, 0600u);
  EXPECT_EQ(lock_as(board_), 0);
}

TEST(FileLock, WaitEndsOnTheCheckAndSaysWhatItWaitsFor) {
  ScratchDir dir;
  const std::string path = dir.file("VORNAXIL.DAT");
  const pid_t holder = fork_holder(path);
  ASSERT_GT(holder, 0);
  std::vector<std::string> notices;
  int checks = 0;
  LockWait wait;
  wait.notice = std::chrono::milliseconds(20);
  wait.on_wait = [&](const std::string& file) { notices.push_back(lock_wait_text(file)); };
  wait.check = [&] {
    if (++checks == 30) throw CarrierLost();
  };
  set_lock_wait(wait);
  EXPECT_THROW(FileLock lock(path), CarrierLost);
  set_lock_wait({});
  EXPECT_EQ(notices,
            std::vector<std::string>{"waiting for VORNAXIL.DAT (in use by another program)"});
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_TRUE(lock_is_free(path));  // the waiter left nothing locked behind
}

// Every wait for a lock another process holds blocks in the kernel, broken by a timer to look
// at the line and the time: no sleep between tries, which would leave the lock idle while
// the waiter sleeps on after its holder let go.
TEST(LockWaits, EveryWaitBlocksInTheKernelAndNeverSleeps) {
  ScratchDir dir;
  const std::string path = dir.file("VORNAXIL.DAT");
  testing::write_bytes(path, "");
  struct Case {
    const char* what;
    std::function<void()> hold, wait;
  };
  const Case cases[] = {
      {"file lock", [&] { new FileLock(path); },
       [&] {
         LockWait wait;
         wait.limit = std::chrono::milliseconds(400);
         EXPECT_THROW(FileLock(path, wait), FatalError);
       }},
      {"record lock", [&] { new RecordLock(path, 3, 82, 0); },
       [&] { EXPECT_FALSE(RecordLock(path, 3, 82, 0.4).held()); }},
      {"append",
       [&] {
         const int fd = open(path.c_str(), O_RDWR);
         struct flock whole {};
         whole.l_type = F_WRLCK;
         whole.l_whence = SEEK_SET;
         fcntl(fd, F_OFD_SETLK, &whole);
       },
       [&] { append_line(path, "line"); }},  // waits its second, then appends all the same
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t holder = fork_holding(c.hold);
    ASSERT_GT(holder, 0);
    static int sleeps, blocked;
    sleeps = blocked = 0;
    {
      os::ScopedTable saved;
      os::table().nanosleep = [](const timespec* pause, timespec* left) {
        ++sleeps;
        return os::system_table().nanosleep(pause, left);
      };
      os::table().fcntl_lock = [](int fd, int cmd, struct flock* lock) {
        if (cmd == F_OFD_SETLKW) ++blocked;
        return os::system_table().fcntl_lock(fd, cmd, lock);
      };
      c.wait();
    }
    EXPECT_EQ(sleeps, 0);
    EXPECT_GT(blocked, 0);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
  }
  EXPECT_NE(testing::read_bytes(path).find("line"), std::string::npos);
}

// On a network or FUSE file system a blocked lock request is never broken by a signal (the
// FUSE client of GlusterFS passes each interruption to its server, which then stops
// answering): the wait tries without blocking instead, and still ends at its limit or takes
// the lock once its holder is gone.
TEST(LockWaits, OnASharedFileSystemAWaitNeverBlocksInTheKernel) {
  ScratchDir dir;
  const std::string path = dir.file("VORNAXIL.DAT");
  testing::write_bytes(path, "");
  static int blocked;
  blocked = 0;
  os::ScopedTable saved;
  os::table().fstatfs = [](int fd, struct statfs* fs) {
    const int rc = os::system_table().fstatfs(fd, fs);
    fs->f_type = 0x65735546;  // FUSE
    return rc;
  };
  os::table().fcntl_lock = [](int fd, int cmd, struct flock* lock) {
    if (cmd == F_OFD_SETLKW) ++blocked;
    return os::system_table().fcntl_lock(fd, cmd, lock);
  };
  const pid_t holder = fork_holding([&] { new FileLock(path); });
  ASSERT_GT(holder, 0);
  LockWait wait;
  wait.limit = std::chrono::milliseconds(300);
  EXPECT_THROW(FileLock(path, wait), FatalError);
  // The holder dies while the next wait goes on: the lock is taken.
  std::thread ender([holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(holder, SIGKILL);
  });
  wait.limit = std::chrono::seconds(20);
  EXPECT_NO_THROW(FileLock(path, wait));
  ender.join();
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(blocked, 0);
}

// A call waiting for its member's record notices the caller's hang-up as a file lock's wait
// does, long before the record wait's own limit.
TEST(LockWaits, ARecordWaitEndsOnTheCheck) {
  ScratchDir dir;
  const std::string path = dir.file("VORNAXIL.DAT");
  testing::write_bytes(path, "");
  const pid_t holder = fork_holding([&] { new RecordLock(path, 1, 82, 0); });
  ASSERT_GT(holder, 0);
  const auto start = std::chrono::steady_clock::now();
  LockWait wait;
  wait.check = [&] {
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300))
      throw CarrierLost();
  };
  set_lock_wait(wait);
  EXPECT_THROW(RecordLock(path, 1, 82, 30), CarrierLost);
  set_lock_wait({});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_TRUE(RecordLock(path, 1, 82, 0).held());  // the waiter left nothing held behind
}

}  // namespace
}  // namespace quorvane
