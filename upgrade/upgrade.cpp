#include "upgrade/upgrade.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>

#include "common/board_files.h"
#include "common/text.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/lock.h"
#include "platform/paths.h"
#include "platform/record_file.h"
#include "screen/screen_program.h"
#include "upgrade/texts.h"
#include "upgrade/upgrade_screen.h"

namespace quorvane {
namespace {

namespace t = upgrade_texts;
// Deletes VXLIFT.EXE and the running program's file where they lie in the current
// directory; an installed program elsewhere is never touched. False when neither was here.
bool delete_program_files(const std::string& own_program) {
  const std::string here = real_path(".");
  bool deleted = false;
  auto delete_file = [&](const std::string& path) {
    if (!remove_file(path)) throw_errno("cannot delete", path);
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

  auto refused = [&](const UpgradePlan& p) {
    if (p.layout == MemberFileLayout::kOld) return false;
    screen.end();
    screen.closing(p.layout == MemberFileLayout::kCurrent ? t::kAlreadyConverted
                                                          : t::kNeitherLayout);
    return true;
  };
  auto refusal = [](const UpgradePlan& p) {
    return p.layout == MemberFileLayout::kCurrent ? UpgradeOutcome::kAlreadyConverted
                                                  : UpgradeOutcome::kNeitherLayout;
  };
  UpgradePlan plan;
  if (!screen.shows_names()) {
    // No name is drawn: under one lock, the file is read in blocks once, converted into the
    // temporary as its layout is found, and is never held whole. A file that proves not to
    // be 2.x takes its temporary away with it, unrenamed, and is left as it was.
    FileLock lock(board_files::kMemberFile);
    RecordFile file(board_files::kMemberFile, 1);  // created empty when missing
    const std::uint64_t size = file.length();
    const BlockReader read = [&](std::uint64_t offset, std::size_t n, char* out) {
      file.read_block(offset + 1, n, out);
    };
    struct NotOld {};
    try {
      rewrite_file_in_parts(board_files::kMemberFile, [&](const PartWriter& put) {
        // A write that fails (a full disk) stops the writing, not the reading: a file that
        // is not 2.x is then still refused as such rather than reported as unwritable.
        std::exception_ptr write_failure;
        plan = plan_upgrade_in_blocks(size, read, [&](std::string_view part) {
          if (write_failure) return;
          try {
            put(part);
          } catch (...) {
            write_failure = std::current_exception();
          }
        });
        if (plan.layout != MemberFileLayout::kOld) throw NotOld{};
        if (write_failure) std::rethrow_exception(write_failure);
      });
    } catch (const NotOld&) {
      refused(plan);
      return refusal(plan);
    }
  } else {
    // The names are drawn with the member file unlocked, so it is read again under the lock
    // before it is replaced.
    std::string seen;
    {
      FileLock lock(board_files::kMemberFile);
      seen = read_file_creating(board_files::kMemberFile);
    }
    plan = plan_upgrade(seen);
    if (refused(plan)) return refusal(plan);
    screen.show_names(plan);
    FileLock lock(board_files::kMemberFile);
    const std::string now = read_file(board_files::kMemberFile);
    if (now != seen) {
      plan = plan_upgrade(now);
      if (refused(plan)) return refusal(plan);
    }
    rewrite_file(board_files::kMemberFile, plan.converted);
  }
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
  return run_screen_program([](WindowKit& kit, ScreenRenderer& renderer) {
    const UpgradeOutcome outcome = run_upgrade(kit, &renderer, real_path("/proc/self/exe"));
    // A file already converted is nothing to do, not a failure: `vxlift && vornaxil-rebuild`
    // works on any board. A file of neither layout is refused.
    return outcome == UpgradeOutcome::kNeitherLayout ? 1 : 0;
  });
}

}  // namespace quorvane
