#include "platform/lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/files.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::ScratchDir;

// Tries the lock without waiting, from a description of its own.
bool lock_is_free(const std::string& path) {
  const int fd = open(FileLock::lock_path_for(path).c_str(), O_RDWR | O_CREAT, 0666);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  const bool free = fcntl(fd, F_OFD_SETLK, &whole) == 0;
  close(fd);
  return free;
}

char read_byte(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return 0;
  char c = 0;
  return read(fd, &c, 1) == 1 ? c : 0;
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
  int events[2];
  ASSERT_EQ(pipe(events), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    FileLock lock(path);
    (void)!write(events[1], "L", 1);
    pause();
    _exit(0);
  }
  ASSERT_EQ(read_byte(events[0], 5000), 'L');
  EXPECT_FALSE(lock_is_free(path));
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_TRUE(lock_is_free(path));
  FileLock again(path);
  struct stat st;
  EXPECT_EQ(stat(FileLock::lock_path_for(path).c_str(), &st), 0);  // the lock file stays
}

}  // namespace
}  // namespace quorvane
