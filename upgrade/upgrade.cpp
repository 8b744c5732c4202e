#include "upgrade/upgrade.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iostream>

#include "common/text.h"
#include "platform/console.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/lock.h"
#include "platform/paths.h"
#include "screen/screen_frame.h"
#include "upgrade/texts.h"

namespace quorvane {
namespace {

namespace t = upgrade_texts;
// The 2.x record holds the current record's fields up to the account mode at the same
// offsets; its account mode field is 8 characters wide and no bank size follows.
constexpr std::size_t kOldSharedBytes = member_field::kAccountMode + 1;
constexpr double kNoBank = -1;

std::size_t markers_at_stride(std::string_view file, std::size_t stride) {
  std::size_t count = 0;
  for (std::size_t at = member_field::kSlotMarker; at + 2 <= file.size(); at += stride) {
    const std::string_view marker = file.substr(at, 2);
    if (marker == "99" || marker == "00") ++count;
  }
  return count;
}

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

void show_closing(WindowKit& kit, std::string_view text) {
  kit.screen().clear(kLightGreyOnBlack);
  kit.screen().cursor_visible = false;
  kit.write_text(10, centred_column(text), text, kLightGreyOnBlack);
}

}  // namespace

RecordBytes convert_old_record(const unsigned char* old_record) {
  RecordBytes shared{};
  std::memcpy(shared.data(), old_record, kOldSharedBytes);
  MemberRecord r = decode_record(shared.data());
  r.bank_size = kNoBank;
  return encode_record(r);
}

std::string convert_member_file(std::string_view old_file) {
  const std::size_t count = old_file.size() / kOldMemberRecordLength;
  std::string out;
  out.reserve(count * kMemberRecordLength);
  for (std::size_t i = 0; i < count; ++i) {
    const RecordBytes r = convert_old_record(
        reinterpret_cast<const unsigned char*>(old_file.data()) + i * kOldMemberRecordLength);
    out.append(reinterpret_cast<const char*>(r.data()), r.size());
  }
  return out;
}

bool in_current_layout(std::string_view file) {
  const std::size_t old_stride = markers_at_stride(file, kOldMemberRecordLength);
  const std::size_t new_stride = markers_at_stride(file, kMemberRecordLength);
  if (new_stride != old_stride) return new_stride > old_stride;
  // One record, or no markers at all: the length decides.
  return !file.empty() && file.size() % kMemberRecordLength == 0 &&
         file.size() % kOldMemberRecordLength != 0;
}

UpgradeOutcome run_upgrade(WindowKit& kit, ScreenRenderer* renderer,
                           const std::string& own_program) {
  auto show = [renderer] {
    if (renderer) renderer->present();
  };
  kit.screen().clear(kLightGreyOnBlack);
  kit.screen().cursor_visible = false;
  draw_screen_frame(kit, t::kTitle, t::kStatus);
  kit.open_window(5, 25, 6, 34, 11, 3, 0, 1);
  kit.write_text(6, 26, t::kRebuilding, 7);
  show();

  {
    FileLock lock(t::kMemberFile);
    ensure_file_exists(t::kMemberFile);
    const std::string old_file = read_file(t::kMemberFile);
    if (in_current_layout(old_file)) {
      kit.close_window(0);
      show_closing(kit, t::kAlreadyConverted);
      return UpgradeOutcome::kAlreadyConverted;
    }
    const std::string converted = convert_member_file(old_file);
    for (std::size_t i = 0; i + kMemberRecordLength <= converted.size(); i += kMemberRecordLength) {
      kit.write_text(8, 26,
                     stored_name(reinterpret_cast<const unsigned char*>(converted.data() + i)), 10);
      show();
    }
    rewrite_file(t::kMemberFile, converted);
  }
  kit.close_window(0);

  show_closing(kit, t::kOperationComplete);
  if (!delete_program_files(own_program))
    kit.write_text(12, centred_column(t::kProgramFileElsewhere), t::kProgramFileElsewhere,
                   kLightGreyOnBlack);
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
