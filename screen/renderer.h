// Shows the text screen on the sysop's console. On a terminal: ANSI positioning and colours,
// code page 437 as UTF-8, only the cells that changed, at most about 30 frames a second, the
// final frame always. Off a terminal nothing is drawn live and the final screen's texts are
// printed as plain lines, and no pause of the screen waits.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "screen/text_screen.h"

namespace quorvane {

// The escape sequences and UTF-8 text that turn what the terminal shows (`shown`, or an
// unknown terminal when null) into `next`.
std::string ansi_frame(const TextScreen* shown, const TextScreen& next);

// The screen's texts for a plain output: each row with blanks trimmed off both ends, empty
// rows left out.
std::vector<std::string> screen_text_lines(const TextScreen& screen);

class ScreenRenderer {
 public:
  static constexpr double kFrameInterval = 1.0 / 30;

  ScreenRenderer(Console& console, const TextScreen& screen);
  ~ScreenRenderer();
  ScreenRenderer(const ScreenRenderer&) = delete;
  ScreenRenderer& operator=(const ScreenRenderer&) = delete;

  bool live() const { return live_; }

  // Draws the screen when a frame is due.
  void present();
  // Draws the screen now, whatever the frame rate.
  void present_now();
  // One step of a window's explode: drawn and waited for while the animation budget lasts
  // (a tenth of the run's time), so that thousands of windows do not slow a run.
  void animation_step(int delay_ms);
  // Waits so the sysop can read the screen; only when drawing live.
  void pause(double seconds);
  // Draws the final frame and leaves the terminal usable under it; off a terminal prints
  // the texts. Called once at the end.
  void finish();

 private:
  void draw();

  Console& console_;
  const TextScreen& screen_;
  bool live_ = false;
  bool finished_ = false;
  std::optional<TextScreen> shown_;
  double last_frame_ = -1e9;
  double budget_ = 0.25;  // seconds of animation still allowed
  double last_refill_ = 0;
};

}  // namespace quorvane
