/*
 * Runs a program in a child on a new pseudo-terminal while the parent reads what it sends, keeping
 * the raw bytes and feeding the same bytes to an emulator. Reading stops when the pty closes or
 * the deadline passes; the child is then reaped or killed, and the emulator's final screen is
 * copied out. One deadline bounds both the reading and the wait for the exit.
 */
#include "tests/support/terminal_run.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/test_support.h"

namespace quorvane::e2e {

TerminalRun run_on_terminal(const std::string& dir, const std::vector<std::string>& argv,
                            const std::vector<std::string>& env, int timeout_ms) {
  TerminalRun result;
  winsize size{};
  size.ws_row = testing::kTerminalRows;
  size.ws_col = testing::kTerminalColumns;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return result;
  if (pid == 0) testing::exec_in(dir, argv, env);

  testing::TerminalEmulator screen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[8192];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    // The 100 ms limit brings a silent program back to the deadline test instead of blocking in
    // read.
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the program and its pty are gone
    result.bytes.append(buf, static_cast<std::size_t>(n));
    screen.feed(std::string_view(buf, static_cast<std::size_t>(n)));
  }
  // The pty closes a moment before the program is gone.
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    usleep(10000);
  if (done == pid) {
    result.status = testing::exit_status(status);
  } else {
    // SIGKILL cannot be caught, so the blocking wait after it ends.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    result.status = -1;
  }
  close(master);

  for (int r = 1; r <= testing::kTerminalRows; ++r) {
    for (int c = 1; c <= testing::kTerminalColumns; ++c) result.cells.push_back(screen.cell(r, c));
    result.rows.push_back(screen.row(r));
  }
  return result;
}

}  // namespace quorvane::e2e
