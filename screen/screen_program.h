// The frame of the full-screen utilities' main (REBUILD, VXLIFT): the console, the text
// screen, its renderer and the window kit, and the one way a failure ends them.
#pragma once

#include <functional>

#include "screen/renderer.h"
#include "screen/window_kit.h"

namespace quorvane {

// Runs `body` on a fresh console and screen and returns its exit status. A failure leaves
// its one line below the screen once the console is put back, and in VORNAXIL.ERR; the
// status is then 1.
int run_screen_program(const std::function<int(WindowKit&, ScreenRenderer&)>& body);

}  // namespace quorvane
