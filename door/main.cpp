// VORNAXIL: run by the host once per caller, with the door-file path as its command tail.
// A tail that starts with "-" is a switch: --help, --version or --check; no other is taken,
// so a mistyped switch never becomes a door-file path.

#include <sstream>
#include <string>
#include <vector>

#include "common/board_files.h"
#include "common/environment.h"
#include "common/program_info.h"
#include "common/text.h"
#include "door/call.h"
#include "door/start_checks.h"
#include "platform/account.h"
#include "platform/console.h"
#include "platform/files.h"

namespace {

constexpr const char* kUsage =
    "Usage: vornaxil [DOOR-FILE]\n"
    "       vornaxil --check [DOOR-FILE]\n"
    "Runs one caller's visit to the Quorvane door. The whole command line is the path of the\n"
    "host's door file (SFDOORS.DAT when empty); it is upper-cased and found without regard to\n"
    "case. Run it in the board's data directory, where VORNAXIL.CFG and VORNAXIL.DAT lie.\n"
    "With --check it reads every file a call with that door file would read, looks at every\n"
    "file it would write, reports one line per file and changes nothing (exit 1: problems).\n"
    "\n";
constexpr const char* kSwitches =
    "See vornaxil(1) and quorvane(5).\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "  --check    report on the board instead of taking a call\n";

std::string usage_text() {
  return std::string(kUsage) + quorvane::environment::help_text() + kSwitches;
}

// One line on standard error, without the standard streams.
void say(const std::string& line) {
  const std::string text = "vornaxil: " + line + "\n";
  quorvane::write_error_bytes(text);
}

// The board's account, before any board file is opened (root becomes it); false when the
// switch failed, said in one line.
bool work_as_board_account(std::string& account) {
  try {
    account = quorvane::work_as_board_account(quorvane::board_files::kMemberFile);
  } catch (const std::exception& e) {
    say(e.what());
    return false;
  }
  // A name left alone is the sysop's to look at: said here and kept in the error file.
  quorvane::set_left_alone_sink([](const std::string& line) {
    say(line);
    try {
      quorvane::append_line(quorvane::board_files::kFatalErrorFile, line);
    } catch (const std::exception&) {
    }
  });
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const std::string first = args.empty() ? "" : quorvane::trim(args[0]);
  std::string account;
  if (!first.starts_with("-")) {
    if (!work_as_board_account(account)) return 1;
    if (!account.empty()) say(account);
    return quorvane::vornaxil_main(args);
  }
  if (args.size() == 1 && (first == "--help" || first == "-h"))
    return quorvane::print_text(usage_text());
  if (args.size() == 1 && first == "--version")
    return quorvane::print_text(quorvane::version_text());
  if (first == "--check") {
    args.erase(args.begin());
    // A switch after --check is no door-file path either.
    if (!args.empty() && quorvane::trim(args[0]).starts_with("-"))
      return quorvane::refuse_argument("vornaxil", quorvane::command_tail(args));
    // The report is gathered and written at the end: the standard streams are not linked, as
    // their set-up would cost every call's start.
    if (!work_as_board_account(account)) return 1;
    std::ostringstream report;
    if (!account.empty()) report << account << "; the report is this account's.\n";
    const int status = quorvane::check_board(quorvane::command_tail(args), report);
    return quorvane::print_text(report.str()) == 0 ? status : 1;
  }
  return quorvane::refuse_argument("vornaxil",
                                   args.size() == 1 ? first : quorvane::command_tail(args));
}
