/*
 * Draws stacked windows straight into the cells of a TextScreen owned elsewhere. Opening a window
 * saves the cells it will cover, grows a cleared rectangle and then frames it; closing copies the
 * saved cells back and drops the entry. Anything written inside a window is therefore lost when it
 * closes, and windows have to close in the reverse order of opening.
 */
#include "screen/window_kit.h"

#include <algorithm>

namespace quorvane {

bool frame_characters(int style, FrameCharacters& out) {
  switch (style) {
    // `out` is left as it was, so the caller must not draw from it.
    case kFrameNone:
      return false;
    case kFrameDouble:
      out = {201, 187, 200, 188, 205, 186};
      return true;
    case kFrameDoubleHorizontal:
      out = {213, 184, 212, 190, 205, 179};
      return true;
    case kFrameDoubleVertical:
      out = {214, 183, 211, 189, 196, 186};
      return true;
    default:  // 1, and every value the kit does not know
      out = {218, 191, 192, 217, 196, 179};
      return true;
  }
}

WindowKit::WindowKit(TextScreen& screen, StepHook step) : screen_(screen), step_(std::move(step)) {}

// Positions are not checked here: the caller must have made sure that the whole rectangle is on
// the screen.
void WindowKit::fill(int top, int left, int height, int width, std::uint8_t attribute) {
  for (int r = top; r < top + height; ++r)
    for (int c = left; c < left + width; ++c) screen_.at(r, c) = Cell{' ', attribute};
}

void WindowKit::draw_frame(int top, int left, int height, int width, std::uint8_t attribute,
                           const FrameCharacters& chars) {
  const int bottom = top + height - 1;
  const int right = left + width - 1;
  for (int c = left + 1; c < right; ++c) {
    screen_.at(top, c) = Cell{chars.horizontal, attribute};
    screen_.at(bottom, c) = Cell{chars.horizontal, attribute};
  }
  for (int r = top + 1; r < bottom; ++r) {
    screen_.at(r, left) = Cell{chars.vertical, attribute};
    screen_.at(r, right) = Cell{chars.vertical, attribute};
  }
  screen_.at(top, left) = Cell{chars.top_left, attribute};
  screen_.at(top, right) = Cell{chars.top_right, attribute};
  screen_.at(bottom, left) = Cell{chars.bottom_left, attribute};
  screen_.at(bottom, right) = Cell{chars.bottom_right, attribute};
}

void WindowKit::open_window(int top, int left, int height, int width, std::uint8_t attribute,
                            int frame_style, int /*shadow_style*/, int explode_delay) {
  // Raised before the fit test, so that the test, the saved cells and the drawing all use the same
  // size.
  height = std::max(height, kMinimumWindowSize);
  width = std::max(width, kMinimumWindowSize);
  SavedWindow saved{top, left, height, width, false, {}};
  // Two opposite corners are enough, since every other cell lies between them.
  const bool fits =
      TextScreen::on_screen(top, left) && TextScreen::on_screen(top + height - 1, left + width - 1);
  if (!fits) {
    stack_.push_back(std::move(saved));
    return;
  }
  saved.drawn = true;
  saved.under.reserve(static_cast<std::size_t>(height * width));
  // Saved row by row; close_window reads the cells back in this same order.
  for (int r = top; r < top + height; ++r)
    for (int c = left; c < left + width; ++c) saved.under.push_back(screen_.at(r, c));
  stack_.push_back(std::move(saved));

  // Grow the cleared rectangle from the centre: both sides reach their full size together.
  const int steps = std::max((height + 1) / 2, (width + 1) / 2);
  for (int s = 1; s <= steps; ++s) {
    // Rounded up, so the last step gives exactly the full size. A 5 by 20 window takes 10 steps:
    // step 1 clears 1 by 2, step 5 clears 3 by 10, step 10 clears 5 by 20.
    const int h = std::max(1, (height * s + steps - 1) / steps);
    const int w = std::max(1, (width * s + steps - 1) / steps);
    fill(top + (height - h) / 2, left + (width - w) / 2, h, w, attribute);
    // No call after the last step, because the frame is still to be drawn.
    if (s < steps && step_) step_(explode_delay);
  }
  FrameCharacters chars{};
  if (frame_characters(frame_style, chars)) draw_frame(top, left, height, width, attribute, chars);
}

void WindowKit::close_window(int /*delay*/) {
  if (stack_.empty()) return;
  const SavedWindow& w = stack_.back();
  // A window that did not fit saved no cells and only leaves the stack.
  if (w.drawn) {
    std::size_t i = 0;
    for (int r = w.top; r < w.top + w.height; ++r)
      for (int c = w.left; c < w.left + w.width; ++c) screen_.at(r, c) = w.under[i++];
  }
  stack_.pop_back();
}

void WindowKit::write_text(int row, int column, std::string_view text, std::uint8_t attribute) {
  long long index = static_cast<long long>(row - 1) * kScreenColumns + (column - 1);
  for (char ch : text) {
    if (index >= kScreenCells) break;
    // Bytes before the first cell are skipped, not moved: a text at row 1, column 0 loses its
    // first byte and the second lands in column 1.
    if (index >= 0)
      screen_.cells[static_cast<std::size_t>(index)] =
          Cell{static_cast<std::uint8_t>(ch), attribute};
    ++index;
  }
}

}  // namespace quorvane
