// REBUILD and VXLIFT on a real terminal: the program runs on a pty of 80x25 and libvterm
// shows what the sysop's screen ends with.
#include "tests/e2e/rebuild_pty_support.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/console.h"

namespace quorvane::e2e {

// Runs a program as a child on its own pty and gives each chunk it writes both to the raw byte log
// and to the terminal emulator. Reading stops when the pty closes or the deadline passes; the
// child is then reaped, and the emulator's final grid is copied out as cells and text rows.
TerminalRun run_on_terminal(const std::string& dir, const std::vector<std::string>& argv,
                            const std::vector<std::string>& env, int timeout_ms) {
  TerminalRun result;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return result;
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    // putenv keeps the pointer it is given, which holds here because env outlives the call to
    // execvp.
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }

  VTerm* vt = vterm_new(25, 80);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[8192];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    // A quiet program only costs 100 ms per turn, so the deadline is still checked.
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the program and its pty are gone
    result.bytes.append(buf, static_cast<std::size_t>(n));
    vterm_input_write(vt, buf, static_cast<std::size_t>(n));
  }
  // The pty closes a moment before the program is gone.
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    usleep(10000);
  if (done == pid) {
    // Death by a signal reads as in a shell: SIGKILL, 9, gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  } else {
    // Still running at the deadline: the kill makes the blocking waitpid return, so no zombie
    // stays.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    result.status = -1;
  }
  close(master);

  for (int r = 0; r < 25; ++r) {
    std::string text;
    for (int c = 0; c < 80; ++c) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
      TerminalCell tc;
      if (cell.chars[0] == 0) {
        tc.text = " ";
      } else {
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
          tc.text += utf8_text(cell.chars[i]);
      }
      if (VTERM_COLOR_IS_INDEXED(&cell.fg)) tc.foreground = cell.fg.indexed.idx;
      if (VTERM_COLOR_IS_INDEXED(&cell.bg)) tc.background = cell.bg.indexed.idx;
      text += tc.text;
      // Cells go in row by row, so row 9, column 30, counted from 0, is at 9 * 80 + 30 = 750.
      result.cells.push_back(tc);
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    result.rows.push_back(text);
  }
  // This frees the screen too, so it has to follow the last cell read.
  vterm_free(vt);
  return result;
}

}  // namespace quorvane::e2e
