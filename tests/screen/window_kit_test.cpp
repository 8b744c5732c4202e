/*
 * Checks window drawing, text writing and the conversion of a screen to terminal output, cell by
 * cell. Most tests let a WindowKit change a TextScreen it refers to, then compare that screen with
 * expected cells or with a copy taken earlier. Rows run from 1 to 25 and columns from 1 to 80. The
 * renderer tests at the end compare two screens, or read one, and need no console.
 */
#include "screen/window_kit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/renderer.h"
#include "screen/screen_frame.h"

namespace quorvane {
namespace {

// A screen with a different character in every cell, so a restore that misses one shows.
TextScreen patterned_screen() {
  // The letter repeats every 26 cells and the attribute every 128, so the same pair returns only
  // after 1664 cells. Cell 26 is 'A' again, but with attribute 26 instead of 0.
  TextScreen s;
  for (int i = 0; i < kScreenCells; ++i)
    s.cells[static_cast<std::size_t>(i)] =
        Cell{static_cast<std::uint8_t>('A' + i % 26), static_cast<std::uint8_t>(i % 128)};
  return s;
}

// Reads within one row and does not wrap, so text that runs on to the next row takes a second
// call.
std::string row_text(const TextScreen& s, int row, int col, int len) {
  std::string t;
  for (int c = col; c < col + len; ++c) t += static_cast<char>(s.at(row, c).character);
  return t;
}

struct FrameCase {
  int style;
  std::uint8_t tl, tr, bl, br, h, v;  // 0 = blank (no frame)
};

TEST(WindowKit, FrameStylesAndOutOfRangeStyles) {
  // Styles 9 and 200 expect the same six characters as style 1, which is what an unknown style
  // falls back to. Style 0 still clears the window but draws spaces for its border.
  const FrameCase cases[] = {
      {0, ' ', ' ', ' ', ' ', ' ', ' '},   {1, 218, 191, 192, 217, 196, 179},
      {2, 201, 187, 200, 188, 205, 186},   {3, 213, 184, 212, 190, 205, 179},
      {4, 214, 183, 211, 189, 196, 186},   {9, 218, 191, 192, 217, 196, 179},
      {200, 218, 191, 192, 217, 196, 179},
  };
  for (const FrameCase& fc : cases) {
    SCOPED_TRACE("style " + std::to_string(fc.style));
    TextScreen s = patterned_screen();
    WindowKit kit(s);
    // Height 4 and width 6 count the border: rows 5 to 5+4-1=8 and columns 10 to 10+6-1=15,
    // leaving an interior of 2 by 4.
    kit.open_window(5, 10, 4, 6, 0x1E, fc.style, 0, 1);
    EXPECT_EQ(s.at(5, 10), (Cell{fc.tl, 0x1E}));
    EXPECT_EQ(s.at(5, 15), (Cell{fc.tr, 0x1E}));
    EXPECT_EQ(s.at(8, 10), (Cell{fc.bl, 0x1E}));
    EXPECT_EQ(s.at(8, 15), (Cell{fc.br, 0x1E}));
    for (int c = 11; c <= 14; ++c) {
      EXPECT_EQ(s.at(5, c), (Cell{fc.h, 0x1E}));
      EXPECT_EQ(s.at(8, c), (Cell{fc.h, 0x1E}));
    }
    for (int r = 6; r <= 7; ++r) {
      EXPECT_EQ(s.at(r, 10), (Cell{fc.v, 0x1E}));
      EXPECT_EQ(s.at(r, 15), (Cell{fc.v, 0x1E}));
      for (int c = 11; c <= 14; ++c) EXPECT_EQ(s.at(r, c), (Cell{' ', 0x1E}));
    }
    // Nothing outside the window changed.
    const TextScreen before = patterned_screen();
    for (int r = 1; r <= kScreenRows; ++r) {
      for (int c = 1; c <= kScreenColumns; ++c) {
        if (r < 5 || r > 8 || c < 10 || c > 15) {
          ASSERT_EQ(s.at(r, c), before.at(r, c));
        }
      }
    }
  }
}

TEST(WindowKit, SizesBelowThreeCountAsThree) {
  TextScreen s = patterned_screen();
  WindowKit kit(s);
  // Height 1 and width 0 both become 3, so the window covers rows and columns 2 to 4 with a single
  // interior cell at 3,3. The cell at 5,5 must keep its pattern.
  kit.open_window(2, 2, 1, 0, 0x07, 1, 0, 1);
  EXPECT_EQ(s.at(2, 2).character, 218);
  EXPECT_EQ(s.at(4, 4).character, 217);
  EXPECT_EQ(s.at(3, 3), (Cell{' ', 0x07}));
  EXPECT_EQ(s.at(5, 5), patterned_screen().at(5, 5));
}

TEST(WindowKit, CloseRestoresInStackOrder) {
  TextScreen s = patterned_screen();
  const TextScreen original = s;
  WindowKit kit(s);
  kit.close_window(0);  // nothing open: nothing happens
  EXPECT_EQ(s, original);

  kit.open_window(3, 3, 10, 30, 0x1F, 2, 0, 1);
  kit.write_text(4, 4, "inside A", 0x1A);
  // Taken after the text went into A, since closing B must bring back A's contents as well as its
  // frame. The two share rows 8 to 12 and columns 20 to 32.
  const TextScreen with_a = s;
  kit.open_window(8, 20, 6, 40, 0x4E, 1, 0, 1);  // overlaps A and the patterned screen
  kit.write_text(9, 21, "inside B", 0x4F);
  EXPECT_EQ(kit.open_windows(), 2u);

  kit.close_window(0);
  EXPECT_EQ(s, with_a);
  kit.close_window(0);
  EXPECT_EQ(s, original);
  EXPECT_EQ(kit.open_windows(), 0u);
}

TEST(WindowKit, WindowThatDoesNotFitIsNotDrawnButPairsWithItsClose) {
  struct Case {
    int top, left, height, width;
  };
  // Each case breaks one limit: row 0, column 0, last row 23+4-1=26, last column 79+3-1=81, height
  // 26, width 81.
  const Case cases[] = {{0, 5, 3, 3},  {5, 0, 3, 3},   {23, 5, 4, 3},
                        {5, 79, 3, 3}, {1, 1, 26, 80}, {1, 1, 25, 81}};
  for (const Case& c : cases) {
    TextScreen s = patterned_screen();
    WindowKit kit(s);
    kit.open_window(10, 10, 5, 5, 0x70, 1, 0, 1);
    const TextScreen with_first = s;
    kit.open_window(c.top, c.left, c.height, c.width, 0x1F, 2, 0, 1);
    EXPECT_EQ(s, with_first) << c.top << "," << c.left;
    // This close belongs to the window that was not drawn. If the failed open had left no entry
    // behind, the first window would be removed here instead.
    kit.close_window(0);
    EXPECT_EQ(s, with_first);  // the first window is still up
    kit.close_window(0);
    EXPECT_EQ(s, patterned_screen());
  }
  // The whole screen fits.
  TextScreen s = patterned_screen();
  WindowKit kit(s);
  kit.open_window(1, 1, 25, 80, 0x1F, 1, 0, 1);
  EXPECT_EQ(s.at(25, 80).character, 217);
}

TEST(WindowKit, ExplodeGrowsFromTheCentreWithTheDelayBetweenSteps) {
  TextScreen s = patterned_screen();
  std::vector<TextScreen> steps;
  std::vector<int> delays;
  // The screen is captured by reference and copied at each step, because the next step draws over
  // it.
  WindowKit kit(s, [&](int delay) {
    steps.push_back(s);
    delays.push_back(delay);
  });
  kit.open_window(5, 10, 7, 21, 0x3F, 1, 0, 1);
  ASSERT_GE(steps.size(), 3u);
  for (int d : delays) EXPECT_EQ(d, 1);

  // The pattern holds only letters, so a space with the window's attribute can only come from the
  // opening window. The window spans rows 5 to 11 and columns 10 to 30, which puts its centre at
  // 8,20.
  auto cleared = [](const TextScreen& t, int r, int c) { return t.at(r, c) == Cell{' ', 0x3F}; };
  // The first step holds the centre and not the corners; every step holds the one before.
  EXPECT_TRUE(cleared(steps.front(), 8, 20));
  EXPECT_FALSE(cleared(steps.front(), 5, 10));
  EXPECT_FALSE(cleared(steps.front(), 11, 30));
  // A cell once cleared must stay cleared in later steps, so no frame character may land on one
  // while steps are still being reported.
  for (std::size_t i = 1; i < steps.size(); ++i) {
    for (int r = 5; r <= 11; ++r) {
      for (int c = 10; c <= 30; ++c) {
        if (cleared(steps[i - 1], r, c)) {
          ASSERT_TRUE(cleared(steps[i], r, c));
        }
      }
    }
  }
  EXPECT_EQ(s.at(5, 10).character, 218);
  EXPECT_EQ(s.at(8, 20), (Cell{' ', 0x3F}));
}

TEST(WindowKit, WriteTextWrapsStoresControlBytesAndNeverScrolls) {
  TextScreen s = patterned_screen();
  WindowKit kit(s);
  // A, B and C take columns 78 to 80, then D and E carry on at columns 1 and 2 of row 2.
  kit.write_text(1, 78, "ABCDE", 0x0A);
  EXPECT_EQ(row_text(s, 1, 78, 3), "ABC");
  EXPECT_EQ(row_text(s, 2, 1, 2), "DE");
  EXPECT_EQ(s.at(2, 2).attribute, 0x0A);

  // Each of the four bytes fills one cell and moves one column on. Carriage return and line feed
  // do not move the position, so column 5 stays untouched.
  kit.write_text(3, 1, "\r\n\x07\x1b", 0x07);
  EXPECT_EQ(s.at(3, 1).character, '\r');
  EXPECT_EQ(s.at(3, 2).character, '\n');
  EXPECT_EQ(s.at(3, 3).character, 7);
  EXPECT_EQ(s.at(3, 4).character, 27);
  EXPECT_EQ(s.at(3, 5), patterned_screen().at(3, 5));

  const TextScreen before = s;
  // X and Y fill the last two cells and Z is dropped. The loop covers every cell ahead of X, so it
  // would catch both a scroll and a wrap to the top.
  kit.write_text(25, 79, "XYZ", 0x0C);
  EXPECT_EQ(row_text(s, 25, 79, 2), "XY");
  for (int i = 0; i < TextScreen::index(25, 79); ++i)
    ASSERT_EQ(s.cells[static_cast<std::size_t>(i)], before.cells[static_cast<std::size_t>(i)]);

  kit.write_text(1, 1, std::string(3000, '#'), 0x07);  // longer than the screen
  EXPECT_EQ(s.at(25, 80).character, '#');
}

TEST(ScreenFrame, CentringRule) {
  // The column is 40 minus half the length, rounded down: 18 and 19 characters both give 40-9=31.
  // Nothing is clamped, so 80 characters give 0, one left of the first column.
  const std::pair<std::string, int> cases[] = {{"", 40},
                                               {"A", 40},
                                               {"AB", 39},
                                               {"Operation complete", 31},
                                               {std::string(19, 'x'), 31},
                                               {std::string(80, 'x'), 0}};
  for (const auto& [text, column] : cases) EXPECT_EQ(centred_column(text), column) << text;
}

TEST(ScreenFrame, DrawsBarsDeskAndCentredTexts) {
  TextScreen s;
  WindowKit kit(s);
  draw_screen_frame(kit, " Title ", " Status! ");
  for (int c = 1; c <= 80; ++c) {
    EXPECT_EQ(s.at(1, c).attribute, 31);
    EXPECT_EQ(s.at(2, c), (Cell{196, 31}));
    EXPECT_EQ(s.at(24, c), (Cell{196, 31}));
    EXPECT_EQ(s.at(25, c).attribute, 31);
    for (int r = 3; r <= 23; ++r) ASSERT_EQ(s.at(r, c), (Cell{176, 30}));
  }
  EXPECT_EQ(row_text(s, 1, 37, 7), " Title ");  // 40 - 3
  // The bar to the left of the title must be blank, up to the column before 37.
  EXPECT_EQ(row_text(s, 1, 1, 36), std::string(36, ' '));
  EXPECT_EQ(row_text(s, 25, 36, 9), " Status! ");  // 40 - 4
}

TEST(Renderer, SendsOnlyChangedCellsInAnsiColoursAndUtf8) {
  TextScreen before;
  TextScreen after = before;
  EXPECT_EQ(ansi_frame(&before, after), "");

  // Attribute 147 is 0x93: the low digit 3 gives cyan (36), the high digit 9 is blue (44) plus the
  // blink bit (5). Attribute 12 has foreground 12, sent as 91, on background 0, sent as 40.
  after.at(21, 17) = Cell{176, 147};  // blink, cyan on blue
  after.at(21, 18) = Cell{219, 12};   // light red on black, next to it
  after.at(3, 80) = Cell{'x', 7};     // the last column: the next cell is placed afresh
  after.at(4, 1) = Cell{'y', 7};
  // Output follows screen order, not the order of the assignments above, so row 3 comes first. 'y'
  // gets a new position but no colour code, as its attribute equals that of 'x'. The cell at 21,18
  // needs only a colour code because the cursor is already there.
  EXPECT_EQ(ansi_frame(&before, after),
            "\x1b[3;80H\x1b[0;37;40mx\x1b[4;1Hy"
            "\x1b[21;17H\x1b[0;36;44;5m\xE2\x96\x91\x1b[0;91;40m\xE2\x96\x88");

  after.cursor_visible = false;
  // A hidden cursor that stays hidden sends nothing; only a change of visibility does, as the next
  // check shows.
  EXPECT_EQ(ansi_frame(&after, after), "");
  TextScreen hidden = after;
  after.cursor_visible = true;
  EXPECT_EQ(ansi_frame(&after, hidden), "\x1b[?25l");

  // With no previous screen the whole frame is sent, starting with a reset, a clear and a move to
  // the top left. Here rfind with position 0 tests for a prefix.
  const std::string full = ansi_frame(nullptr, before);
  EXPECT_EQ(full.rfind("\x1b[0m\x1b[2J\x1b[1;1H", 0), 0u);
}

TEST(Renderer, PlainTextLinesOfTheFinalScreen) {
  TextScreen s;
  WindowKit kit(s);
  kit.write_text(10, 31, "Operation complete", 7);
  kit.write_text(12, 5, "Second line  ", 7);
  // Blank rows are left out, even row 11 between the two texts, and spaces are trimmed at both
  // ends of a line.
  EXPECT_EQ(screen_text_lines(s), (std::vector<std::string>{"Operation complete", "Second line"}));
}

}  // namespace
}  // namespace quorvane
