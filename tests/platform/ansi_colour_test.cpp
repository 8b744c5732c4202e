/*
 * Checks the mapping of PC text colours to ANSI colour parameters, which number blue and red the
 * other way round.
 */
#include "platform/ansi_colour.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(AnsiColour, PcPaletteToSgrParameters) {
  struct Case {
    int fg, bg;
    const char* parameters;
  };
  // Foregrounds 8 to 15 use the bright range from 90: 14 is 8 + 6 and gives 93. 0x1F is cut to 15
  // and background 0x0F to 7.
  const Case cases[] = {
      {0, 0, "30;40"},  {1, 4, "34;41"},  {4, 1, "31;44"},       {7, 7, "37;47"}, {8, 0, "90;40"},
      {14, 1, "93;44"}, {15, 7, "97;47"}, {0x1F, 0x0F, "97;47"},  // higher bits ignored
  };
  for (const Case& c : cases)
    EXPECT_EQ(ansi_colour_parameters(c.fg, c.bg), c.parameters) << c.fg << "," << c.bg;
}

}  // namespace
}  // namespace quorvane
