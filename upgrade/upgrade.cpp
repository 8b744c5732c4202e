#include "upgrade/upgrade.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>

#include "common/text.h"
#include "platform/console.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/lock.h"
#include "platform/paths.h"
#include "upgrade/texts.h"
#include "upgrade/upgrade_screen.h"

namespace quorvane {
namespace {

namespace t = upgrade_texts;
// The file's real path when it exists, else "".
std::string real_path(const std::string& path) {
  std::error_code ec;
  const auto p = std::filesystem::canonical(path, ec);
  return ec ? std::string() : p.string();
}

// Deletes VXLIFT.EXE and the running program's file where they lie in the current
// directory; an installed program elsewhere is never touched. False when neither was here.
bool delete_program_files(const std::string& own_program) {
  const std::string here = real_path(".");
  bool deleted = false;
  auto delete_file = [&](const std::string& path) {
    if (unlink(path.c_str()) != 0) throw_errno("cannot delete", path);
    deleted = true;
  };
  const std::string exe = resolve_path(t::kProgramFile);
  if (file_exists(exe)) delete_file(exe);
  if (!own_program.empty()) {
    const std::string own = real_path(own_program);
    if (!own.empty() && !here.empty() && std::filesystem::path(own).parent_path().string() == here)
      delete_file(own);
  }
  return deleted;
}

}  // namespace

std::string tail_report(std::size_t bytes) {
  return t::kPartialRecordAtEnd + std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") +
         t::kNotConverted;
}

UpgradeOutcome run_upgrade(WindowKit& kit, ScreenRenderer* renderer,
                           const std::string& own_program) {
  UpgradeScreen screen(kit, renderer);
  screen.start();

  // The names are drawn with the member file unlocked, and the file is then read again under
  // the lock; where no name is drawn the lock is kept from the read to the rewrite instead.
  std::optional<FileLock> lock(std::in_place, t::kMemberFile);
  ensure_file_exists(t::kMemberFile);
  const std::string seen = read_file(t::kMemberFile);
  if (screen.shows_names()) lock.reset();
  UpgradePlan plan = plan_upgrade(seen);
  auto refused = [&](const UpgradePlan& p) {
    if (p.layout == MemberFileLayout::kOld) return false;
    screen.end();
    screen.closing(p.layout == MemberFileLayout::kCurrent ? t::kAlreadyConverted
                                                          : t::kNeitherLayout);
    return true;
  };
  if (refused(plan)) {
    return plan.layout == MemberFileLayout::kCurrent ? UpgradeOutcome::kAlreadyConverted
                                                     : UpgradeOutcome::kNeitherLayout;
  }
  screen.show_names(plan);
  if (!lock) {
    lock.emplace(t::kMemberFile);
    const std::string now = read_file(t::kMemberFile);
    if (now != seen) {
      plan = plan_upgrade(now);
      if (refused(plan)) {
        return plan.layout == MemberFileLayout::kCurrent ? UpgradeOutcome::kAlreadyConverted
                                                         : UpgradeOutcome::kNeitherLayout;
      }
    }
  }
  rewrite_file(t::kMemberFile, plan.converted);
  lock.reset();
  if (plan.tail_bytes > 0 && !plan.tail_is_end_mark)
    append_line(t::kFatalErrorFile, tail_report(plan.tail_bytes));
  screen.end();

  if (delete_program_files(own_program)) {
    screen.closing(t::kOperationComplete);
  } else {
    screen.closing(t::kOperationComplete, t::kProgramFileElsewhere);
  }
  return UpgradeOutcome::kConverted;
}

int vxlift_main() {
  try {
    Console console;
    TextScreen screen;
    ScreenRenderer renderer(console, screen);
    WindowKit kit(screen, [&renderer](int delay) { renderer.animation_step(delay); });
    const UpgradeOutcome outcome = run_upgrade(kit, &renderer, real_path("/proc/self/exe"));
    renderer.finish();
    return outcome == UpgradeOutcome::kConverted ? 0 : 1;
  } catch (const std::exception& e) {
    // The console and the screen are put back by now; the one line goes below them.
    std::cerr << e.what() << std::endl;
    try {
      append_line(upgrade_texts::kFatalErrorFile, e.what());
    } catch (...) {
    }
    return 1;
  }
}

}  // namespace quorvane
