// What REBUILD shows while it runs: the frame, each user's search windows as the alignment
// found them, the progress bar, the final trim and the closing screen. It only draws what
// the alignment returned; it never touches a file or a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "rebuild/alignment.h"
#include "screen/renderer.h"
#include "screen/window_kit.h"

namespace quorvane {

// The progress figure and bar after position n of N.
void show_progress(WindowKit& kit, std::uint64_t n, double host_count);

class RebuildScreen {
 public:
  // `renderer` may be null: the screen is then kept but never shown.
  RebuildScreen(WindowKit& kit, ScreenRenderer* renderer);

  // Whether the run's steps reach a screen; when not, only the screens that stay are drawn.
  bool live() const { return renderer_ != nullptr && renderer_->live(); }

  void start();     // cleared, cursor hidden, the frame
  void no_users();  // the two lines, and the pause to read them
  // A line in a window of its own while the run waits for something; "" takes it away.
  void waiting(std::string_view text);

  // The search and progress windows, every user's search as it went, then the progress and
  // search windows closed again.
  void show_search(const Alignment& alignment, double host_count,
                   const std::function<HostUser(std::uint64_t n)>& user);
  // One user's windows, opened and closed again; the first time a kind of window is drawn it
  // is shown and held long enough to be seen.
  void show_user(const HostUser& user, const UserOutcome& outcome, const Alignment& alignment);

  // The window of the final step, with the names of the records kept when the member file
  // was longer than N.
  void show_rebuilding(const Alignment& alignment, bool trimmed);
  void end_rebuilding();

  void closing();  // the closing screen, cursor hidden

  // How long a kind of window stays on a live screen the first time it is drawn.
  static constexpr double kFirstSightSeconds = 0.3;

 private:
  void open(int top, int left, int height, int width, std::uint8_t attribute, int frame);
  void close();
  void text(int row, int column, std::string_view s, std::uint8_t attribute);
  void show();
  void hold_first(bool& shown);

  WindowKit& kit_;
  ScreenRenderer* renderer_;
  int waiting_windows_ = 0;
  bool shown_member_search_ = false;
  bool shown_old_search_ = false;
  bool shown_not_found_ = false;
};

}  // namespace quorvane
