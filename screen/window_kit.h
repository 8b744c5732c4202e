// Our window kit for the text screen: open window, close window and write text, with framed
// windows that explode from their centre and stack, the last opened being the first closed.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "screen/text_screen.h"

namespace quorvane {

// Frame styles as the tools pass them; any other value counts as single lines.
enum FrameStyle : int {
  kFrameNone = 0,
  kFrameSingle = 1,
  kFrameDouble = 2,
  kFrameDoubleHorizontal = 3,  // double horizontal, single vertical lines
  kFrameDoubleVertical = 4,    // single horizontal, double vertical lines
};

// The code page 437 characters of a frame.
struct FrameCharacters {
  std::uint8_t top_left, top_right, bottom_left, bottom_right, horizontal, vertical;
};

// The characters of a style after the out-of-range rule; false for style 0 (no frame).
bool frame_characters(int style, FrameCharacters& out);

// Window sizes below this (frame included) count as this.
constexpr int kMinimumWindowSize = 3;

class WindowKit {
 public:
  // Called between the steps of an explode with the delay the window was opened with (in
  // milliseconds); the screen shows the step. Without a hook the steps do not wait.
  using StepHook = std::function<void(int delay)>;

  explicit WindowKit(TextScreen& screen, StepHook step = {});

  // Keeps the cells under the window, clears the rectangle to the attribute from the centre
  // outward and draws the frame. A window that does not fit on the screen is not drawn but
  // still takes its place on the stack, so that its close window pairs with it. Shadow
  // styles other than none are accepted and draw nothing.
  void open_window(int top, int left, int height, int width, std::uint8_t attribute,
                   int frame_style, int shadow_style, int explode_delay);

  // Puts back the cells under the most recent window and forgets it; nothing without one.
  // The cells come back at once, whatever the delay.
  void close_window(int delay);

  // The text's bytes straight into the cells from (row, column) on, into the next row past
  // column 80; nothing is interpreted and nothing scrolls (bytes past the last cell are lost).
  void write_text(int row, int column, std::string_view text, std::uint8_t attribute);

  std::size_t open_windows() const { return stack_.size(); }
  TextScreen& screen() { return screen_; }

 private:
  struct SavedWindow {
    int top = 0, left = 0, height = 0, width = 0;
    bool drawn = false;
    std::vector<Cell> under;  // row by row
  };

  void fill(int top, int left, int height, int width, std::uint8_t attribute);
  void draw_frame(int top, int left, int height, int width, std::uint8_t attribute,
                  const FrameCharacters& chars);

  TextScreen& screen_;
  StepHook step_;
  std::vector<SavedWindow> stack_;
};

}  // namespace quorvane
