#include "screen/renderer.h"

#include <algorithm>

#include "platform/ansi_colour.h"
#include "platform/clock.h"

namespace quorvane {
namespace {

constexpr double kAnimationShare = 0.1;
constexpr double kAnimationBudgetCap = 0.25;
constexpr int kBridgedCells = 4;

std::string sgr(std::uint8_t attribute) {
  std::string s = "\x1b[0;";
  s += ansi_colour_parameters(attribute & 0x0F, (attribute >> 4) & 0x07);
  if (attribute & 0x80) s += ";5";
  s += 'm';
  return s;
}

}  // namespace

std::string ansi_frame(const TextScreen* shown, const TextScreen& next) {
  std::string out;
  if (shown == nullptr) out += "\x1b[0m\x1b[2J";
  int attribute = -1;  // unknown after a full clear or at start
  int cursor = -1;     // index the terminal's cursor stands at, -1 when unknown
  auto changed = [&](int i) {
    return shown == nullptr ||
           !(shown->cells[static_cast<std::size_t>(i)] == next.cells[static_cast<std::size_t>(i)]);
  };
  // A few unchanged cells between changed ones of a row, in the colours already set, are
  // sent again rather than jumped over: shorter than a cursor move, and a text stays whole.
  auto bridged = [&](int i) {
    if (cursor != i) return false;
    for (int j = i; j < i + kBridgedCells && j % kScreenColumns >= i % kScreenColumns; ++j) {
      if (next.cells[static_cast<std::size_t>(j)].attribute != attribute) return false;
      if (j + 1 < kScreenCells && (j + 1) % kScreenColumns != 0 && changed(j + 1)) return true;
    }
    return false;
  };
  for (int i = 0; i < kScreenCells; ++i) {
    const Cell& cell = next.cells[static_cast<std::size_t>(i)];
    if (!changed(i) && !bridged(i)) continue;
    if (cursor != i) {
      out += "\x1b[" + std::to_string(i / kScreenColumns + 1) + ';' +
             std::to_string(i % kScreenColumns + 1) + 'H';
    }
    if (attribute != cell.attribute) {
      out += sgr(cell.attribute);
      attribute = cell.attribute;
    }
    out +=
        cp437_to_utf8(cell.character == 0 ? static_cast<unsigned char>(' ') : cell.character, true);
    // Past the last column the terminal's cursor waits to wrap; place it afresh.
    cursor = (i % kScreenColumns == kScreenColumns - 1) ? -1 : i + 1;
  }
  if (shown == nullptr || shown->cursor_visible != next.cursor_visible)
    out += next.cursor_visible ? "\x1b[?25h" : "\x1b[?25l";
  return out;
}

std::vector<std::string> screen_text_lines(const TextScreen& screen) {
  std::vector<std::string> lines;
  for (int row = 1; row <= kScreenRows; ++row) {
    std::string text;
    for (int col = 1; col <= kScreenColumns; ++col) {
      const std::uint8_t c = screen.at(row, col).character;
      text += static_cast<char>(c == 0 ? ' ' : c);
    }
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    lines.push_back(text.substr(first, text.find_last_not_of(' ') - first + 1));
  }
  return lines;
}

ScreenRenderer::ScreenRenderer(Console& console, const TextScreen& screen)
    : console_(console),
      screen_(screen),
      live_(console.is_terminal() && !console.silent()),
      last_refill_(monotonic_seconds()) {}

ScreenRenderer::~ScreenRenderer() {
  // A run that ends early (a failure) must not leave the sysop's cursor hidden.
  if (live_ && !finished_ && shown_) {
    console_.write_raw("\x1b[0m\x1b[25;1H\x1b[?25h");
    console_.flush();
  }
}

void ScreenRenderer::draw() {
  const std::string bytes = ansi_frame(shown_ ? &*shown_ : nullptr, screen_);
  if (!bytes.empty()) {
    console_.write_raw(bytes);
    console_.flush();
  }
  shown_ = screen_;
  last_frame_ = monotonic_seconds();
}

void ScreenRenderer::present() {
  if (!live_) return;
  const double now = monotonic_seconds();
  budget_ = std::min(kAnimationBudgetCap, budget_ + (now - last_refill_) * kAnimationShare);
  last_refill_ = now;
  if (now - last_frame_ < kFrameInterval) return;
  draw();
}

void ScreenRenderer::present_now() {
  if (live_) draw();
}

void ScreenRenderer::animation_step(int delay_ms) {
  // The budget grows in present(), so a step past the budget costs no clock reading.
  if (!live_ || delay_ms <= 0) return;
  const double wait = delay_ms / 1000.0;
  if (budget_ < wait) return;
  budget_ -= wait;
  draw();
  pause_seconds(wait);
  last_refill_ += wait;  // the wait itself earns no animation time
}

void ScreenRenderer::pause(double seconds) {
  if (!live_ || seconds <= 0) return;
  draw();
  pause_seconds(seconds);
}

void ScreenRenderer::finish() {
  if (finished_) return;
  finished_ = true;
  if (live_) {
    draw();
    // The screen stays; the shell's prompt comes on the bottom row with its cursor shown.
    console_.write_raw("\x1b[0m\x1b[25;1H\x1b[?25h");
    console_.flush();
    return;
  }
  for (const std::string& line : screen_text_lines(screen_)) {
    console_.print(line);
    console_.new_line();
  }
  console_.flush();
}

}  // namespace quorvane
