// The PC palette's 16 foreground and 8 background colours as ANSI select-graphic-rendition
// parameters: the one colour table of the console and the screen renderer.
#pragma once

#include <string>

namespace quorvane {

// "FG;BG": 30-37 (90-97 for the bright half) and 40-47, for PC colours 0-15 and 0-7 (the
// higher bits are ignored).
std::string ansi_colour_parameters(int foreground, int background);

}  // namespace quorvane
