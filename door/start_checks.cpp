#include "door/start_checks.h"

#include <ostream>
#include <vector>

#include "common/board_files.h"
#include "common/config.h"
#include "common/door_file.h"
#include "common/member_layout_detection.h"
#include "common/member_record.h"
#include "common/node_record.h"
#include "common/text.h"
#include "door/call.h"
#include "door/call_state.h"
#include "door/transfer.h"
#include "door/verification.h"
#include "platform/access_check.h"
#include "platform/account.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace quorvane {

namespace {

constexpr std::string_view kNothingChanged = "; nothing was changed";
std::string host_directory_label() {
  return "host directory (door " + door_line_text(DoorLine::kHostDirectory) + ")";
}

// Every file in the data directory a call may write, as the call spells them.
std::vector<std::string> data_files_written(const CallState& state) {
  return {board_files::kMemberFile, state.old_member_name,    state.removal_list_name,
          state.queue_file_name,    state.default_ratio_name, kVerificationListName};
}

// The host's files a call writes, from door line 9.
std::vector<std::string> host_files_written(const DoorFile& door) {
  // check_board does not use this list but names the same two files itself, each with its own text
  // for a missing file, so a change here has to be made there too.
  return {door.daily_limits_path(), door.caller_log_path()};
}

void refuse_unless_writable(const std::string& spelled, WriteChecks& checks) {
  struct stat looked;
  // The check and the error message both use the resolved path, not the name as spelled.
  const std::string path = resolve_path(spelled, looked);
  const std::string problem = checks.problem(path, looked);
  if (!problem.empty())
    throw FatalError("cannot write", path, problem + std::string(kNothingChanged));
}

// One report line per file of `vornaxil --check`, counting the problems.
class Report {
 public:
  explicit Report(std::ostream& out) : out_(out) {}
  void ok(const std::string& what, const std::string& text) {
    out_ << "ok       " << what << ": " << text << "\n";
  }
  void problem(const std::string& what, const std::string& text) {
    out_ << "PROBLEM  " << what << ": " << text << "\n";
    ++problems_;
  }
  // Something the sysop must see to, which this check cannot: no problem counted.
  void note(const std::string& what, const std::string& text) {
    out_ << "note     " << what << ": " << text << "\n";
  }
  int problems() const { return problems_; }

  // A file the call reads (when present) and may write: read whole, then looked at for
  // writing; "ok" when both would work. Returns its bytes ("" when missing or unreadable).
  std::string read_and_write(const std::string& spelled, const std::string& if_missing) {
    const std::string path = resolve_path(spelled);
    const std::string cannot_read = read_problem(path);
    const int before = problems_;
    std::string bytes;
    if (!cannot_read.empty() && cannot_read != "missing") {
      problem(path, "cannot read: " + cannot_read);
    } else if (cannot_read.empty()) {
      try {
        bytes = read_file(path);
      } catch (const FatalError& e) {
        problem(path, e.what());
      }
    }
    const std::string cannot_write = write_problem(path);
    if (!cannot_write.empty()) problem(path, "a call could not write it: " + cannot_write);
    beside(path);
    if (problems_ == before && !(cannot_read == "missing" && if_missing.empty()))
      ok(path, cannot_read == "missing" ? if_missing : "readable and writable");
    return bytes;
  }

 private:
  // The lock file and journal beside a file, when a call would leave them alone.
  void beside(const std::string& path) {
    for (const auto& [name, refusal] : refused_names_beside(path))
      problem(name, "a call would not use it: " + refusal);
  }

  std::ostream& out_;
  int problems_ = 0;
};

// A data directory on a network or FUSE file system serves several machines only with locks
// that reach every machine and the clients' caches off: named here, for the sysop to check.
void check_shared_file_system(Report& report) {
  const std::string type = shared_file_system(".");
  if (type.empty()) return;
  std::string needs;
  if (type.find("glusterfs") != std::string::npos) {
    needs =
        "every machine must mount it with entry-timeout=0, attribute-timeout=0, "
        "negative-timeout=0, fopen-keep-cache=off and direct-io-mode=enable, and the volume "
        "needs performance.quick-read, io-cache, read-ahead, write-behind, stat-prefetch, "
        "open-behind and readdir-ahead off";
  } else if (starts_with(type, "nfs")) {
    needs =
        "every machine must mount it with NFS version 4 and noac,lookupcache=none,actimeo=0 "
        "(not tried here)";
  } else {
    needs =
        "every machine must see the others' byte-range locks and mount it with its client "
        "caches off";
  }
  report.note("data directory",
              "on a network or FUSE file system (" + type + "): " + needs +
                  " (the guide, \"Several machines on one board\"); this check cannot see "
                  "those settings");
}

void check_member_file(Report& report, const std::string& bytes) {
  const std::string path = resolve_path(board_files::kMemberFile);
  if (auto refusal = old_member_file_refusal(board_files::kMemberFile)) {
    report.problem(path, *refusal);
    return;
  }
  if (!file_exists(path)) return;
  std::string text = std::to_string(bytes.size() / kMemberRecordLength) + " member records";
  if (bytes.size() % kMemberRecordLength != 0)
    text += ", and " + std::to_string(bytes.size() % kMemberRecordLength) +
            " bytes of a partial record at the end";
  report.ok(path, text);
}

void check_transfer(Report& report) {
  TransferMode mode;
  // With an unusable setting there is no telling which programs are needed, so its one problem
  // line ends this check.
  try {
    mode = transfer_mode();
  } catch (const FatalError& e) {
    report.problem("QUORVANE_TRANSFER", e.what());
    return;
  }
  const std::vector<std::string> programs = mode == TransferMode::kDsz
                                                ? std::vector<std::string>{"dsz"}
                                                : std::vector<std::string>{"sx", "sb", "sz"};
  // Each absent program counts by itself: with sx and sb missing and sz found, the report gains
  // two problems.
  for (const std::string& program : programs) {
    const std::string found = find_program(program);
    if (found.empty())
      report.problem("transfer program " + program, transfer_program_missing_text(program));
    else
      report.ok("transfer program " + program, found);
  }
}

}  // namespace

bool config_present(const CallState& state) {
  const std::string here = current_directory();
  // This comes before the look for the file, because a call that gets false goes on to create it
  // in this directory.
  const std::string problem = directory_write_problem(".");
  if (!problem.empty())
    throw FatalError("cannot write in the data directory", here,
                     problem + std::string(kNothingChanged));
  return file_exists(state.config_file_name);
}

bool door_file_present(const CallState& state) {
  const std::string path = state.door_file_location;
  const std::string problem = read_problem(path);
  if (problem.empty()) return true;
  if (problem != "missing")
    throw FatalError("cannot read the door file", path, problem + std::string(kNothingChanged));
  const std::string line = door_file_error_line(state.door_file_path, now());
  append_line(state.fatal_error_file_name, line);
  if (!standard_error_is_line(state)) write_error_line("vornaxil: " + line);
  return false;
}

void check_before_first_change(const CallState& state) {
  if (auto refusal = old_member_file_refusal(board_files::kMemberFile)) throw FatalError(*refusal);
  transfer_mode();  // an unusable setting ends the call now, not when a caller picks a protocol
  // Without a record number the call writes nothing at all.
  if (state.record_number < 1) return;
  WriteChecks checks;
  refuse_unless_writable(state.door_file_location, checks);
  for (const std::string& name : data_files_written(state)) {
    // A list the call never writes is not looked for (a missing one would cost a listing
    // of the data directory to match its spelling).
    if (name == kVerificationListName && !lists_for_verification(state.config)) continue;
    refuse_unless_writable(name, checks);
  }
  for (const std::string& name : host_files_written(state.door))
    refuse_unless_writable(name, checks);
}

std::string created_config_text(const CallState& state) {
  return state.config_file_name + " was not found in " + current_directory() +
         ", so an empty one was created: is this the board's data directory?";
}

namespace {

void check_configuration(Report& report, CallState& state) {
  const std::string cfg = resolve_path(state.config_file_name);
  if (!file_exists(cfg)) {
    report.problem(cfg,
                   "missing; a call here would create it empty: is this the board's "
                   "data directory?");
    return;
  }
  // From the bytes read for the check: nothing is opened for writing, nothing created.
  const std::string text = report.read_and_write(state.config_file_name, "");
  read_config_text(text, state.config);
  for (const std::string& finding : config_findings(text)) report.problem(cfg, finding);
}

void check_data_files(Report& report, const CallState& state) {
  const std::string members =
      report.read_and_write(board_files::kMemberFile, "missing; a call creates it");
  check_member_file(report, members);
  for (const std::string& name : data_files_written(state)) {
    if (name != board_files::kMemberFile) report.read_and_write(name, "missing; a call creates it");
  }
}

// The notice directory the host's node file in `host` names.
void check_notice_directory(Report& report, const std::string& host) {
  const std::string node = report.read_and_write(host + board_files::kNodeFile, "");
  if (node.empty()) {
    if (!file_exists(host + board_files::kNodeFile)) {
      report.problem(resolve_path(host + board_files::kNodeFile),
                     "missing; a call would create it empty and leave no notices");
    }
    return;
  }
  const std::string notices = node_record::notice_directory(node);
  if (notices.empty()) {
    report.ok("notice directory", "none set in SFNODE.DAT");
    return;
  }
  const std::string notice_dir = resolve_path(notices);
  const std::string problem = directory_write_problem(notice_dir);
  // A relative one is taken from the data directory, where the call runs.
  const std::string shown = notice_dir.starts_with("/") ? notice_dir
                                                        : current_directory() + "/" + notice_dir +
                                                              " (relative to the data directory)";
  if (problem.empty())
    report.ok("notice directory", shown);
  else
    report.problem("notice directory " + shown, problem);
}

// The host's files a door file of at least four lines leads to.
void check_host_files(Report& report, const CallState& state) {
  const std::string& door_path = state.door_file_location;
  const auto record = state.door.member_record_number();
  report.ok(door_path, "caller " + state.door.line(DoorLine::kUserName) + ", user number " +
                           state.door.line(DoorLine::kUserNumber) +
                           (state.door.value(DoorLine::kConnectionSpeed) == 0 ? ", a local call"
                                                                              : ", a remote call"));
  if (!record)
    report.problem(door_path, door_line_text(DoorLine::kUserNumber) + " is not a user number");
  const std::string host = state.door.host_directory();
  const std::string host_dir = resolve_path(host.empty() ? "." : host);
  const std::string host_problem = directory_write_problem(host_dir);
  if (!host_problem.empty())
    report.problem(host_directory_label(), host_problem);
  else
    report.ok(host_directory_label(), host_dir);
  check_notice_directory(report, host);
  report.read_and_write(state.door.daily_limits_path(),
                        "missing; callers get no daily limits from the host's table");
  report.read_and_write(state.door.caller_log_path(), "missing; a call creates it");
}

// The door file and the host's files it leads to.
void check_door_file(Report& report, CallState& state) {
  const std::string door_path = state.door_file_location;
  const std::string door_read = read_problem(door_path);
  if (!door_read.empty()) {
    report.problem(door_path, door_read == "missing" ? "missing: the host writes it before "
                                                       "each call; give its path"
                                                     : "cannot read: " + door_read);
    return;
  }
  state.door = door_file_from_lines(split_lines(report.read_and_write(door_path, "")));
  if (state.door.lines_read < 4) {
    report.problem(door_path,
                   std::to_string(state.door.lines_read) + " lines; a door file has at least 4");
    return;
  }
  check_host_files(report, state);
}

}  // namespace

int check_board(std::string_view tail, std::ostream& out) {
  CallState state;
  state.door_file_path = door_file_path_from_tail(tail);
  state.door_file_location = door_file_location_from_tail(tail);
  Report report(out);
  out << "Checking the board in " << current_directory() << " for door file "
      << state.door_file_path << "; nothing is changed.\n";
  try {
    const std::string dir_problem = directory_write_problem(".");
    if (!dir_problem.empty()) report.problem("data directory", dir_problem);
    check_shared_file_system(report);
    check_configuration(report, state);
    check_data_files(report, state);
    check_door_file(report, state);
  } catch (const std::exception& e) {
    report.problem("check", e.what());
  }
  check_transfer(report);

  if (report.problems() == 0) {
    out << "Everything a call needs is in order.\n";
    return 0;
  }
  out << report.problems() << (report.problems() == 1 ? " problem" : " problems") << " found.\n";
  return 1;
}

}  // namespace quorvane
