/*
 * Draws the upgrade's progress on the kit's screen, which reaches the display here only through
 * show(). The caller runs start(), then show_names() once a plan exists, then end() and closing().
 * The last two change the kit's screen without calling show().
 */
#include "upgrade/upgrade_screen.h"

#include "screen/screen_frame.h"
#include "upgrade/texts.h"

namespace quorvane {

namespace t = upgrade_texts;

UpgradeScreen::UpgradeScreen(WindowKit& kit, ScreenRenderer* renderer)
    : kit_(kit), renderer_(renderer) {}

void UpgradeScreen::show() {
  if (renderer_) renderer_->present();
}

void UpgradeScreen::start() {
  kit_.screen().clear(kLightGreyOnBlack);
  kit_.screen().cursor_visible = false;
  draw_screen_frame(kit_, t::kTitle, t::kStatus);
  kit_.open_window(5, 25, 6, 34, 11, 3, 0, 1);
  kit_.write_text(6, 26, t::kRebuilding, 7);
  show();
}

bool UpgradeScreen::shows_names() const { return renderer_ != nullptr && renderer_->live(); }

void UpgradeScreen::show_names(const UpgradePlan& plan) {
  if (!shows_names()) return;
  const std::string_view file = plan.converted;
  // The bound admits whole records only: with 82-byte records, 164 bytes give offsets 0 and 82,
  // and an empty conversion draws nothing.
  for (std::size_t at = 0; at + kMemberRecordLength <= file.size(); at += kMemberRecordLength) {
    kit_.write_text(8, 26, stored_name(reinterpret_cast<const unsigned char*>(file.data() + at)),
                    10);
    // Presenting inside the loop lets each name appear before the next is written at the same
    // place.
    show();
  }
}

void UpgradeScreen::end() { kit_.close_window(0); }

void UpgradeScreen::closing(std::string_view text, std::string_view second) {
  kit_.screen().clear(kLightGreyOnBlack);
  kit_.screen().cursor_visible = false;
  kit_.write_text(10, centred_column(text), text, kLightGreyOnBlack);
  if (!second.empty()) kit_.write_text(12, centred_column(second), second, kLightGreyOnBlack);
}

}  // namespace quorvane
