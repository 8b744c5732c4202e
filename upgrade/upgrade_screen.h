// What VXLIFT shows: the frame and its one window with the names of the records converted,
// then the closing screen. It only draws what the conversion returned.
#pragma once

#include <string_view>

#include "screen/renderer.h"
#include "screen/window_kit.h"
#include "upgrade/conversion.h"

namespace quorvane {

class UpgradeScreen {
 public:
  // `renderer` may be null: the screen is then kept but never shown.
  UpgradeScreen(WindowKit& kit, ScreenRenderer* renderer);

  void start();  // cleared, cursor hidden, the frame and the window
  // Each converted record's name in the window in turn; only on a live screen, where it is
  // seen.
  void show_names(const UpgradePlan& plan);
  bool shows_names() const;  // whether show_names draws anything
  void end();                // the window closed
  // The closing screen: one line centred on row 10, and an optional second on row 12.
  void closing(std::string_view text, std::string_view second = {});

 private:
  void show();

  WindowKit& kit_;
  ScreenRenderer* renderer_;
};

}  // namespace quorvane
