#include "platform/ansi_colour.h"

namespace quorvane {
namespace {

// PC palette index (blue is 1, red is 4) to ANSI colour number (red is 1, blue is 4).
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

std::string ansi_colour_parameters(int foreground, int background) {
  const int fg = foreground & 15;
  const int bg = background & 7;
  return std::to_string((fg < 8 ? 30 : 90) + kPcToAnsi[fg & 7]) + ';' +
         std::to_string(40 + kPcToAnsi[bg]);
}

}  // namespace quorvane
