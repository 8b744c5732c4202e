// REBUILD: run by the sysop in the data directory, without arguments. Installed as
// vornaxil-rebuild, so no generic name lands on PATH.
#include <iostream>
#include <string>
#include <vector>

#include "common/board_files.h"
#include "common/member_layout_detection.h"
#include "common/program_info.h"
#include "platform/account.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "rebuild/rebuild_run.h"
#include "rebuild/texts.h"

namespace {

constexpr const char* kProgram = "vornaxil-rebuild";
constexpr const char* kUsage =
    "Usage: vornaxil-rebuild\n"
    "Re-creates VORNAXIL.DAT in the current directory so that its record n belongs to user n\n"
    "of the host's user file SFUSERS.DAT, which must be copied into this directory first.\n"
    "Members found nowhere get default records and are listed in VORNAXIL.CHK; members\n"
    "restored from VORNAXIL.OLD are listed in USERBACK.CHK. It takes no arguments; run it in\n"
    "the board's data directory, after a change on the host's side (users added, deleted or\n"
    "packed). See vornaxil-rebuild(1).\n"
    "  --help     this text\n"
    "  --version  the version\n";

// What must hold before the run may touch a file; the refusal line otherwise.
std::string start_refusal() {
  namespace t = quorvane::rebuild_texts;
  if (!quorvane::file_exists(t::kHostUserFile)) {
    return std::string(t::kHostUserFile) + " is not in " + quorvane::current_directory() +
           ": copy the host's user file here and run " + kProgram + " again; nothing was changed";
  }
  if (auto refusal = quorvane::old_member_file_refusal(quorvane::board_files::kMemberFile)) {
    try {
      quorvane::append_line(t::kFatalErrorFile, *refusal);
    } catch (...) {
    }
    return *refusal;
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (auto status = quorvane::answer_without_running(kProgram, kUsage, args)) return *status;
  try {
    const std::string account = quorvane::work_as_board_account(quorvane::board_files::kMemberFile);
    if (!account.empty()) std::cerr << kProgram << ": " << account << std::endl;
    const std::string refusal = start_refusal();
    if (!refusal.empty()) {
      std::cerr << kProgram << ": " << refusal << std::endl;
      return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << kProgram << ": " << e.what() << std::endl;
    return 1;
  }
  return quorvane::rebuild_main();
}
