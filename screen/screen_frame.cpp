/*
 * Paints all 25 rows through the window kit, where later writes cover earlier ones, so each bar's
 * blanks must come before its text.
 */
#include "screen/screen_frame.h"

#include <string>

namespace quorvane {

// A 5-character text starts at 40 - 2 = 38; 79 characters is the longest that still starts at
// column 1.
int centred_column(std::string_view text) { return 40 - static_cast<int>(text.size() / 2); }

void draw_screen_frame(WindowKit& kit, std::string_view title, std::string_view status) {
  const std::string blanks(kScreenColumns, ' ');
  const std::string line(kScreenColumns, static_cast<char>(kHorizontalLine));
  kit.write_text(1, 1, blanks, kFrameBarAttribute);
  kit.write_text(1, centred_column(title), title, kFrameBarAttribute);
  kit.write_text(2, 1, line, kFrameBarAttribute);
  // 1760 cells are 22 rows of 80, wrapped by write_text over rows 3 to 24; the line drawn next
  // covers row 24.
  kit.write_text(3, 1, std::string(1760, static_cast<char>(kLightShade)), kFrameDeskAttribute);
  kit.write_text(24, 1, line, kFrameBarAttribute);
  kit.write_text(25, 1, blanks, kFrameBarAttribute);
  kit.write_text(25, centred_column(status), status, kFrameBarAttribute);
}

}  // namespace quorvane
