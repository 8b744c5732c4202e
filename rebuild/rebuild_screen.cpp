/*
 * Draws the run's progress into a text-window kit and, when there is a renderer, has it presented.
 * The matching is already done: show_search() replays the recorded outcomes user by user, opening
 * the windows that fit each one. Opens and closes must stay paired across calls: show_search()
 * closes its own windows, while show_rebuilding() leaves one open until end_rebuilding().
 */
#include "rebuild/rebuild_screen.h"

#include <string>

#include "common/member_record.h"
#include "rebuild/texts.h"
#include "screen/screen_frame.h"

namespace quorvane {
namespace {

namespace t = rebuild_texts;
constexpr int kExplodeDelay = 1;

}  // namespace

void show_progress(WindowKit& kit, std::uint64_t n, double host_count) {
  // A host count with a fraction keeps the last figure below 100: user 2 of 2.54 gives 78.
  const auto p = static_cast<int>(static_cast<double>(n) * 100 / host_count);
  std::string figure(1, ' ');
  figure += std::to_string(p);
  figure += "% ";
  kit.write_text(20, 48, figure, 10);
  // Two percent per column: 25% gives 12 full blocks in columns 17 to 28 and the shaded cell at
  // 29. At 100% that cell lands on column 67, the last of the 51 drawn by show_search().
  const int h = p / 2;
  kit.write_text(21, 17, std::string(static_cast<std::size_t>(h), static_cast<char>(kFullBlock)),
                 12);
  kit.write_text(21, 17 + h, std::string(1, static_cast<char>(kLightShade)), 147);
}

RebuildScreen::RebuildScreen(WindowKit& kit, ScreenRenderer* renderer)
    : kit_(kit), renderer_(renderer) {}

void RebuildScreen::open(int top, int left, int height, int width, std::uint8_t attribute,
                         int frame) {
  kit_.open_window(top, left, height, width, attribute, frame, 0, kExplodeDelay);
}
void RebuildScreen::close() { kit_.close_window(0); }
void RebuildScreen::text(int row, int column, std::string_view s, std::uint8_t attribute) {
  kit_.write_text(row, column, s, attribute);
}
void RebuildScreen::show() {
  if (renderer_) renderer_->present();
}
// The caller passes one flag for each kind of window, so a long host file pauses at the first
// sight of a kind and not at every user.
void RebuildScreen::hold_first(bool& shown) {
  if (shown) return;
  shown = true;
  if (renderer_) renderer_->pause(kFirstSightSeconds);
}

void RebuildScreen::start() {
  kit_.screen().clear(kLightGreyOnBlack);
  kit_.screen().cursor_visible = false;
  draw_screen_frame(kit_, t::kTitle, t::kStatus);
  show();
}

void RebuildScreen::no_users() {
  kit_.screen().clear(kLightGreyOnBlack);
  text(13, 8, t::kNoUsers, kLightGreyOnBlack);
  text(15, 5, t::kCopyHostFile, kLightGreyOnBlack);
  // Gives the sysop time to read the instructions before the run returns.
  if (renderer_) renderer_->pause(5);
}

void RebuildScreen::waiting(std::string_view what) {
  // The previous notice is closed first, so a new text replaces it and an empty text just removes
  // it.
  if (waiting_windows_ > 0) {
    close();
    --waiting_windows_;
  }
  if (!what.empty()) {
    // Two columns of margin on each side: a 20-character text gives width 24, left edge 28 and
    // text from column 30.
    const int width = static_cast<int>(what.size()) + 4;
    open(12, 40 - width / 2, 3, width, 11, 3);
    text(13, 40 - width / 2 + 2, what, 7);
    ++waiting_windows_;
  }
  // run_rebuild() may block on the record lock straight after this call, so the notice goes out
  // through present_now() instead of show().
  if (renderer_) renderer_->present_now();
}

void RebuildScreen::show_user(const HostUser& user, const UserOutcome& outcome,
                              const Alignment& alignment) {
  text(7, 26, user.name_field, 10);
  // The outcomes fall through in search order: a kept user shows only the name, a copied one stops
  // after the member file window, and the others go on to the old list.
  if (outcome.how == UserFound::kKept) return;

  open(8, 26, 3, 32, 28, 1);
  text(8, 30, t::kCheckingMemberFile, 28);
  if (outcome.how == UserFound::kCopied) text(9, 27, user.name_field, 10);
  hold_first(shown_member_search_);
  close();
  if (outcome.how == UserFound::kCopied) return;

  text(9, 27, std::string(kNameWidth, ' '), 6);
  if (outcome.old_list_searched) {
    open(11, 26, 3, 32, 26, 1);
    text(11, 30, t::kCheckingOldList, 26);
    // The lines share one row, so the last one restored is what stays visible during the pause.
    for (std::uint32_t i = 0; i < outcome.lines; ++i)
      text(12, 27,
           std::string_view(alignment.taken_lines[outcome.first_line + i]).substr(0, kNameWidth),
           10);
    hold_first(shown_old_search_);
    close();
  }
  if (outcome.how == UserFound::kDefaulted) {
    open(8, 26, 6, 24, 12, 2);
    text(9, 28, t::kUserNotFound, 3);
    text(11, 28, t::kUsingDefaults, 3);
    hold_first(shown_not_found_);
    close();
  }
}

void RebuildScreen::show_search(const Alignment& alignment, double host_count,
                                const std::function<HostUser(std::uint64_t n)>& user) {
  open(5, 25, 10, 34, 11, 3);
  text(6, 26, t::kSearchingFor, 7);
  open(20, 16, 3, 53, 8, 3);
  text(20, 32, t::kPercentComplete, 7);
  text(21, 17, std::string(51, static_cast<char>(kLightShade)), 7);
  show();
  // Off a screen nothing of this is ever seen: only the windows' frames are drawn.
  if (live()) {
    // Users are asked for in ascending order from 1, which lets HostUserFile serve them block by
    // block.
    for (std::uint64_t n = 1; n <= alignment.users.size(); ++n) {
      show_user(user(n), alignment.users[n - 1], alignment);
      show_progress(kit_, n, host_count);
      show();
    }
  }
  close();
  close();
}

void RebuildScreen::show_rebuilding(const Alignment& alignment, bool trimmed) {
  open(5, 25, 6, 34, 11, 3);
  text(6, 26, t::kRebuilding, 7);
  if (trimmed && live()) {
    const std::string& file = alignment.member_file;
    // Steps through the new file one record at a time and shows the leading name field of each.
    for (std::size_t at = 0; at < file.size(); at += kMemberRecordLength) {
      text(8, 26, std::string_view(file).substr(at, kNameWidth), 10);
      show();
    }
  }
  // Needed when the loop is skipped, since the window would otherwise not be presented here.
  show();
}

void RebuildScreen::end_rebuilding() { close(); }

void RebuildScreen::closing() {
  TextScreen& screen = kit_.screen();
  screen.clear(kLightGreyOnBlack);
  screen.cursor_visible = false;
  text(10, centred_column(t::kOperationComplete), t::kOperationComplete, kLightGreyOnBlack);
  text(12, 5, t::kCheckNotFound, kLightGreyOnBlack);
  text(14, 5, t::kOldListNote, kLightGreyOnBlack);
  text(16, centred_column(t::kRestoredNote), t::kRestoredNote, kLightGreyOnBlack);
}

}  // namespace quorvane
