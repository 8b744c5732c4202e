// VXLIFT: run once by the sysop in the data directory, without arguments.
#include <iostream>
#include <string>
#include <vector>

#include "common/board_files.h"
#include "common/program_info.h"
#include "platform/account.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "upgrade/texts.h"
#include "upgrade/upgrade.h"

namespace {

constexpr const char* kProgram = "vxlift";
constexpr const char* kUsage =
    "Usage: vxlift\n"
    "Converts the member file VORNAXIL.DAT in the current directory from the 81-byte records\n"
    "of version 2.x to the 82-byte records of 3.0, keeping every record's position. A file\n"
    "already in the 3.0 layout is left unchanged. Back the file up first; then run\n"
    "vornaxil-rebuild. It takes no arguments; run it in the board's data directory.\n"
    "See vxlift(1).\n"
    "  --help     this text\n"
    "  --version  the version\n";

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (auto status = quorvane::answer_without_running(kProgram, kUsage, args)) return *status;
  try {
    const std::string account = quorvane::work_as_board_account(quorvane::board_files::kMemberFile);
    if (!account.empty()) std::cerr << kProgram << ": " << account << std::endl;
    // Without a member file there is nothing to convert: this is not the data directory.
    if (!quorvane::file_exists(quorvane::board_files::kMemberFile)) {
      std::cerr << kProgram << ": " << quorvane::board_files::kMemberFile << " is not in "
                << quorvane::current_directory()
                << ": run vxlift in the board's data directory; nothing was changed" << std::endl;
      return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << kProgram << ": " << e.what() << std::endl;
    return 1;
  }
  return quorvane::vxlift_main();
}
