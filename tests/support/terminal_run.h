// REBUILD and VXLIFT on a real terminal: the program runs on a pty of 80x25 and the terminal
// emulator shows what the sysop's screen ends with.
#pragma once

#include <string>
#include <vector>

#include "tests/support/terminal_emulator.h"

namespace quorvane::e2e {

using TerminalCell = testing::ScreenCell;

struct TerminalRun {
  int status = -1;                  // exit status; -1 when it had to be killed
  std::string bytes;                // everything the program sent
  std::vector<std::string> rows;    // rows 1..25 as [0..24], trailing blanks removed
  std::vector<TerminalCell> cells;  // row by row
  const TerminalCell& cell(int row, int column) const {
    return cells[static_cast<std::size_t>((row - 1) * testing::kTerminalColumns + (column - 1))];
  }
};

// Runs argv in dir on a fresh pty (its standard input, output and error) until it ends or
// the time is up.
TerminalRun run_on_terminal(const std::string& dir, const std::vector<std::string>& argv,
                            const std::vector<std::string>& env, int timeout_ms = 10000);

}  // namespace quorvane::e2e
