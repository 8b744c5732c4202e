// The background REBUILD and VXLIFT draw first: a title bar, a shaded desk between two lines
// and a status bar, drawn through the window kit's write text.
#pragma once

#include <string_view>

#include "screen/window_kit.h"

namespace quorvane {

constexpr std::uint8_t kFrameBarAttribute = 31;   // bright white on blue
constexpr std::uint8_t kFrameDeskAttribute = 30;  // yellow on blue
constexpr std::uint8_t kLightShade = 176;
constexpr std::uint8_t kHorizontalLine = 196;
constexpr std::uint8_t kFullBlock = 219;

// The column a centred text starts at: 40 minus the whole part of half its length.
int centred_column(std::string_view text);

void draw_screen_frame(WindowKit& kit, std::string_view title, std::string_view status);

}  // namespace quorvane
