// The 80 by 25 text screen of REBUILD and VXLIFT as cells of a code page 437 character and a
// PC text attribute (foreground in the low four bits, background in the next three, blink on
// top). Positions are (row, column) from 1.
#pragma once

#include <array>
#include <cstdint>

namespace quorvane {

constexpr int kScreenRows = 25;
constexpr int kScreenColumns = 80;
constexpr int kScreenCells = kScreenRows * kScreenColumns;
constexpr std::uint8_t kLightGreyOnBlack = 7;

struct Cell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = kLightGreyOnBlack;
  bool operator==(const Cell&) const = default;
};

struct TextScreen {
  std::array<Cell, kScreenCells> cells{};
  bool cursor_visible = true;

  // The cell at (row, column); both must be on the screen.
  Cell& at(int row, int column) { return cells[index(row, column)]; }
  const Cell& at(int row, int column) const { return cells[index(row, column)]; }
  static int index(int row, int column) { return (row - 1) * kScreenColumns + (column - 1); }
  static bool on_screen(int row, int column) {
    return row >= 1 && row <= kScreenRows && column >= 1 && column <= kScreenColumns;
  }

  // Every cell blank in the attribute.
  void clear(std::uint8_t attribute = kLightGreyOnBlack) { cells.fill(Cell{' ', attribute}); }
  bool operator==(const TextScreen&) const = default;
};

}  // namespace quorvane
