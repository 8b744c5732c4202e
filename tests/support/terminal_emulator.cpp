/*
 * Keeps a libvterm terminal and reads it back as text and cells. feed() changes the terminal, and
 * the reading methods ask the library afresh on each call: screen() is built from row(), and row()
 * from cell(). Positions count from 1 for callers and from 0 in libvterm; cell() and the cursor
 * methods make the shift.
 */
#include "tests/support/terminal_emulator.h"

#include <vterm.h>

#include <vector>

#include "platform/console.h"

namespace quorvane::testing {
namespace {

int colour_index(const VTermColor& colour, bool foreground) {
  // The default test comes first because libvterm marks a default colour with a flag on top of an
  // indexed or RGB value.
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
    return -1;
  }
  return VTERM_COLOR_IS_INDEXED(&colour) ? colour.indexed.idx : -1;
}

}  // namespace

// The screen and state belong to vt, so the destructor frees vt alone.
struct TerminalEmulator::State {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  VTermState* state = nullptr;
};

TerminalEmulator::TerminalEmulator() : state_(std::make_unique<State>()) {
  state_->vt = vterm_new(kTerminalRows, kTerminalColumns);
  vterm_set_utf8(state_->vt, 1);
  state_->screen = vterm_obtain_screen(state_->vt);
  state_->state = vterm_obtain_state(state_->vt);
  // libvterm needs the screen reset before its first use.
  vterm_screen_reset(state_->screen, 1);
}

TerminalEmulator::~TerminalEmulator() { vterm_free(state_->vt); }

void TerminalEmulator::feed(std::string_view bytes) {
  vterm_input_write(state_->vt, bytes.data(), bytes.size());
}

ScreenCell TerminalEmulator::cell(int row, int column) const {
  VTermScreenCell c{};
  ScreenCell out;
  // A position the library refuses returns empty text, unlike an empty cell, which reads as " ".
  if (!vterm_screen_get_cell(state_->screen, VTermPos{row - 1, column - 1}, &c)) return out;
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i)
    out.text += utf8_text(c.chars[i]);
  if (out.text.empty()) out.text = " ";
  out.foreground = colour_index(c.fg, true);
  out.background = colour_index(c.bg, false);
  out.bold = c.attrs.bold != 0;
  return out;
}

std::string TerminalEmulator::row(int n) const {
  std::string text;
  for (int column = 1; column <= kTerminalColumns; ++column) text += cell(n, column).text;
  // On a blank row the search returns npos, and npos + 1 is 0, so the whole row is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string TerminalEmulator::screen() const {
  std::vector<std::string> rows;
  for (int r = 1; r <= kTerminalRows; ++r) rows.push_back(row(r));
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  std::string text;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) text += "\n";
    text += rows[i];
  }
  return text;
}

int TerminalEmulator::cursor_row() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(state_->state, &pos);
  return pos.row + 1;
}

int TerminalEmulator::cursor_column() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(state_->state, &pos);
  return pos.col + 1;
}

}  // namespace quorvane::testing
