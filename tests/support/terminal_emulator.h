// The screen at the far end of a line: libvterm at 80x25, fed the bytes a program sent, read
// back as rows and cells.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quorvane::testing {

constexpr int kTerminalRows = 25;
constexpr int kTerminalColumns = 80;

// One cell: its text (UTF-8; " " for an empty cell), ANSI colour indexes (-1 for the
// terminal's default or a colour given otherwise) and boldness.
struct ScreenCell {
  std::string text;
  int foreground = -1;
  int background = -1;
  bool bold = false;
};

class TerminalEmulator {
 public:
  TerminalEmulator();
  ~TerminalEmulator();
  TerminalEmulator(const TerminalEmulator&) = delete;
  TerminalEmulator& operator=(const TerminalEmulator&) = delete;

  void feed(std::string_view bytes);  // UTF-8 and control sequences

  // Row n (1..25) with trailing blanks removed; all rows up to the last that is not empty,
  // joined by "\n"; one cell (row 1..25, column 1..80); the cursor (1-based).
  std::string row(int n) const;
  std::string screen() const;
  ScreenCell cell(int row, int column) const;
  int cursor_row() const;
  int cursor_column() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quorvane::testing
