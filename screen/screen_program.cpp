#include "screen/screen_program.h"

#include <exception>
#include <iostream>

#include "common/board_files.h"
#include "platform/console.h"
#include "platform/files.h"

namespace quorvane {

int run_screen_program(const std::function<int(WindowKit&, ScreenRenderer&)>& body) {
  try {
    Console console;
    TextScreen screen;
    ScreenRenderer renderer(console, screen);
    WindowKit kit(screen, [&renderer](int delay) { renderer.animation_step(delay); });
    const int status = body(kit, renderer);
    renderer.finish();
    return status;
  } catch (const std::exception& e) {
    // The console and the screen are put back by now; the one line goes below them.
    std::cerr << e.what() << std::endl;
    try {
      append_line(board_files::kFatalErrorFile, e.what());
    } catch (...) {
    }
    return 1;
  }
}

}  // namespace quorvane
