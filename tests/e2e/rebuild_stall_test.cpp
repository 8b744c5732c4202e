// REBUILD on a terminal that stops reading (a stalled remote session): no node waits for it,
// and SIGTERM still ends it at once, leaving the files as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/member_record.h"
#include "tests/support/test_support.h"

namespace quorvane::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using testing::lock_is_free;
using testing::read_bytes;
using testing::ScratchDir;
using testing::write_bytes;

const std::string kRebuild = std::string(QUORVANE_BIN_DIR) + "/rebuild";

TEST(RebuildStalledTerminal, HoldsNoLockAndEndsOnSigterm) {
  ScratchDir dir;
  // Users in reverse order of their records: every one is searched for.
  const int users = 2000;
  std::string host, members;
  for (int i = 0; i < users; ++i) {
    const std::string name = "USER " + std::to_string(i);
    std::string r(315, '\0');
    r[0] = static_cast<char>(name.size());
    r.replace(1, name.size(), name);
    host += r;
    const RecordBytes b =
        encode_record(new_member_record("USER " + std::to_string(users - 1 - i), 10, 3));
    members.append(reinterpret_cast<const char*>(b.data()), b.size());
  }
  host += std::string(315, '\0').replace(0, 4, "\x03NEW");  // found nowhere
  write_bytes(dir.file("SFUSERS.DAT"), host);
  write_bytes(dir.file("VORNAXIL.DAT"), members);
  write_bytes(dir.file("VORNAXIL.OLD"), "OTHER,1\r\n");

  int master = -1, slave = -1;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(master);
    if (login_tty(slave) != 0 || chdir(dir.path().c_str()) != 0) _exit(127);
    execl(kRebuild.c_str(), kRebuild.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Read until the search is on the screen, then stop reading and stop the terminal's output.
  std::string bytes;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (bytes.find("Searching For:") == std::string::npos && Clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ASSERT_NE(bytes.find("Searching For:"), std::string::npos);
  ASSERT_EQ(tcflow(slave, TCOOFF), 0);

  // The program is blocked writing to its screen now; the nodes' locks stay free.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(lock_is_free(dir.file("VORNAXIL.DAT")));
  EXPECT_TRUE(lock_is_free(dir.file("VORNAXIL.OLD")));
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the run ended on a stopped terminal";

  // SIGTERM ends it within a second.
  const auto sent = Clock::now();
  kill(pid, SIGTERM);
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 &&
         Clock::now() - sent < std::chrono::seconds(1))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (done != pid) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  EXPECT_EQ(done, pid) << "SIGTERM did not end the run within a second";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  close(slave);
  close(master);

  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.DAT")), members);
  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.OLD")), "OTHER,1\r\n");
  EXPECT_FALSE(testing::exists(dir.file("USERBACK.CHK")));
}

}  // namespace
}  // namespace quorvane::e2e
