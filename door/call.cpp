#include "door/call.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <utility>

#include "common/config.h"
#include "common/dates.h"
#include "common/door_file.h"
#include "common/node_record.h"
#include "common/numbers.h"
#include "common/taken_lines.h"
#include "common/text.h"
#include "door/allowances.h"
#include "door/call_state.h"
#include "door/connect_display.h"
#include "door/daily_limits.h"
#include "door/expiry.h"
#include "door/member_lookup.h"
#include "door/queued_downloads.h"
#include "door/serial/line.h"
#include "door/serial/serial_driver.h"
#include "door/start_checks.h"
#include "door/terminal/terminal.h"
#include "door/upload_removal.h"
#include "platform/console.h"
#include "platform/descriptors.h"
#include "platform/durable.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/lock.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace quorvane {

namespace {

constexpr std::string_view kDefaultDoorFile = "sfdoors.dat";
constexpr std::string_view kNotFoundOn = " not found on ";
constexpr std::string_view kAt = " at ";
constexpr std::string_view kNotifySysop =
    "If you feel any information is incorrect please notify the Sysop!";
constexpr std::string_view kEnterPrompt = "< ENTER >";
constexpr int kEnterPromptLength = 9;

// The descriptors a remote call's line is on, so that the local console and the last error
// line keep off them (an unusable setting is reported when the line is opened).
std::vector<int> caller_line_fds(const CallState& state) {
  if (state.door.value(DoorLine::kConnectionSpeed) == 0) return {};
  try {
    return line_descriptors(line_setting_from_environment());
  } catch (const FatalError&) {
    return {};
  }
}

void closing_prompt(Terminal& terminal) {
  terminal.show("", Style::kBrightWhite, true);
  terminal.show(kEnterPrompt, Style::kBrightWhite, false);
  terminal.wait_for_key();
  for (int i = 0; i < kEnterPromptLength; ++i) terminal.erase_one_character();
  terminal.show(" ", Style::kBrightWhite, true);
}

// While the call waits for a lock another program holds, the caller's hang-up ends the call
// as it does at a prompt, and the sysop is told what the node waits for.
class LockWaitOfTheCall {
 public:
  LockWaitOfTheCall(SerialDriver& driver, Terminal& terminal) {
    LockWait wait;
    wait.notice = std::chrono::seconds(3);
    wait.on_wait = [&terminal](const std::string& file) {
      terminal.local_line(lock_wait_text(file));
    };
    wait.check = [&driver, &terminal] {
      terminal.flush();  // the caller sees the screen while the node waits
      if (!driver.in_use()) return;
      driver.receive();
      if (driver.carrier_lost()) throw CarrierLost();
    };
    set_lock_wait(std::move(wait));
  }
  ~LockWaitOfTheCall() { set_lock_wait({}); }
  LockWaitOfTheCall(const LockWaitOfTheCall&) = delete;
  LockWaitOfTheCall& operator=(const LockWaitOfTheCall&) = delete;
};

}  // namespace

bool standard_error_is_line(const CallState& state) {
  // A local call opens no line.
  if (state.door.lines_read >= 4 && state.door.value(DoorLine::kConnectionSpeed) == 0) return false;
  std::vector<int> line;
  try {
    line = line_descriptors(line_setting_from_environment());
  } catch (const FatalError&) {
    line = {STDIN_FILENO, STDOUT_FILENO};  // no telling: the caller may be on either
  }
  for (int fd : line) {
    if (fd == STDERR_FILENO || same_open_file(fd, STDERR_FILENO)) return true;
  }
  return false;
}

std::string command_tail(const std::vector<std::string>& args) {
  std::string tail;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) tail += ' ';
    tail += args[i];
  }
  return tail;
}

std::string door_file_path_from_tail(std::string_view tail) {
  // Trimmed before the default applies, so a tail of blanks alone also means the default.
  std::string path = trim(tail);
  if (path.empty()) path = kDefaultDoorFile;
  return upper(path);
}

std::string door_file_location_from_tail(std::string_view tail) {
  std::string typed = trim(tail);
  if (typed.empty()) typed = kDefaultDoorFile;
  std::string found;
  if (resolve_file(typed, found)) return found;
  const std::string dir = dir_name(found);
  const std::string name = upper(base_name(found));
  if (dir.empty()) return name;
  return dir == "/" ? dir + name : dir + "/" + name;
}

std::string door_file_error_line(const std::string& door_file_path, const LocalTime& t) {
  std::string line = door_file_path;
  line.append(kNotFoundOn).append(date_text(t)).append(kAt).append(time_text(t));
  return line;
}

bool start_call(CallState& state, std::string_view tail) {
  // Start-up values (the file names are the call state's own).
  state.limits.layout = LimitsLayout::kPositional;
  state.config.status_texts[0] = kAwaitingVerification;
  // The door file, as the command tail names it.
  state.door_file_path = door_file_path_from_tail(tail);
  state.door_file_location = door_file_location_from_tail(tail);
  // Colour is off until the door file asks for it.
  state.colour_mode = false;
  // Today's date.
  state.today = today_number(now());
  // Looked at before anything is created: the data directory and the door file.
  const bool config_was_there = config_present(state);
  if (!door_file_present(state)) return false;
  // The configuration.
  read_config(state.config_file_name, state.config);
  state.config_created = !config_was_there;
  // The door file, which must hold the caller's first four lines.
  state.member_found = false;
  state.door = read_door_file(state.door_file_location);
  if (state.door.colour_mode()) state.colour_mode = true;
  if (state.door.lines_read < 4) {
    append_line(state.fatal_error_file_name, door_file_error_line(state.door_file_path, now()));
    return false;
  }
  state.record_number = state.door.member_record_number().value_or(0);
  check_before_first_change(state);
  // The notice directory, from the host's node file.
  state.notice_directory = read_notice_directory(state.door.host_directory());
  return true;
}

namespace {

// Once the door file's rename is done the host has it: what relies on it (the expiry's
// record write, the removal lines done with) follows even when a flush after the rename
// fails, and that failure is reported after. Where nothing relies on it, the directory is
// not flushed: a rename lost in a power cut leaves the old door file, and with it a call
// that changed nothing the host must see.
void write_back_door_file(CallState& state) {
  const bool relied_on =
      state.record_before_expiry || (state.taken_removals && !state.taken_removals->settled());
  std::exception_ptr failure;
  try {
    write_door_file(state.door_file_location, state.door, relied_on);
  } catch (const ReplacedButNotFlushed&) {
    failure = std::current_exception();
  }
  state.door_file_written = true;
  member_write_back_after_door_file(state);
  settle_upload_removal(state);
  if (failure) std::rethrow_exception(failure);
}

void run_steps(CallState& state, SerialDriver& driver) {
  Terminal& terminal = *state.terminal;
  // Without a record number neither the member file nor the caller's notice file can be
  // addressed, so nothing is opened or written at all.
  if (state.record_number < 1) {
    const std::string text = no_record_number_text(state.door.line(DoorLine::kUserNumber));
    terminal.local_line(text);
    append_line(state.fatal_error_file_name, text);  // an unattended node keeps a trace
    return;
  }
  // The connect display.
  connect_display(state, driver);
  // The member lookup, which writes the new record itself when nothing is found, with the
  // status the verification step will set where it can know it, so that the record is written
  // once.
  state.verify_at_lookup = true;
  if (member_lookup(state) == LookupOutcome::kNoRecordNumber) return;
  // The daily limits, the expiry check, the ratio and the allowances.
  read_daily_limits(state);
  expiry_check(state);
  ratio_and_allowances(state);
  // The write-back, in crash order: the notices and log lines, then the member record they report,
  // then the door file (the host's proof of the call) are each on disk before the next; an expiry
  // stays pending in the record until the door file is durable, and the lines taken out of the
  // removal list are done with only once the door file is.
  write_back_daily_limits(state);
  flush_appended_files();
  member_write_back(state);
  write_back_door_file(state);
  // The sysop is told of the call.
  terminal.show(kNotifySysop, Style::kBrightBlue, true);
  // The download queue: the caller's queued files are offered and the queue rewritten.
  state.queued_file_count = 0;
  state.queued_file_count = count_queued_files(state);
  if (state.queued_file_count > 0) {
    offer_queued_files(state, driver);
    rewrite_download_queue(state);
  }
  // A call that had queued files ends with them.
  if (state.queued_file_count != 0) return;
  // The closing prompt.
  closing_prompt(terminal);
}

}  // namespace

void run_call(CallState& state, SerialDriver& driver) {
  try {
    run_steps(state, driver);
  } catch (...) {
    // A call that ends before its door file is written back puts the removal lines it took
    // back into the list. Should that fail too, the recovery file keeps them for the next call.
    try {
      if (!state.door_file_written) return_upload_removal(state);
    } catch (...) {
    }
    throw;
  }
}

int vornaxil_main(const std::vector<std::string>& args) {
  const std::string tail = command_tail(args);
  CallState state;
  SerialDriver driver;
  std::unique_ptr<Console> console;
  std::unique_ptr<Terminal> terminal;
  std::string failure;
  try {
    if (!start_call(state, tail)) return 0;
    console = std::make_unique<Console>(caller_line_fds(state));
    terminal = std::make_unique<Terminal>(console.get(), &driver);
    terminal->set_idle_limit(idle_seconds_from_environment());
    driver.set_idle_limit(idle_seconds_from_environment());
    if (state.colour_mode) terminal->build_colour_sequences();
    state.terminal = terminal.get();
    if (state.config_created) {
      const std::string text = created_config_text(state);
      terminal->local_line(text);
      append_line(state.fatal_error_file_name, text);
    }
    LockWaitOfTheCall lock_wait(driver, *terminal);
    run_call(state, driver);
  } catch (const CarrierLost&) {
    // The end of program below, as at the normal end.
  } catch (const FatalError& e) {
    failure = e.what();
  } catch (const std::exception& e) {
    failure = std::string("vornaxil: ") + e.what();
  }

  if (terminal) terminal->flush();
  if (failure.empty()) {
    // The end of the program.
    if (terminal) terminal->reset_local_colour();
    driver.close();
    return 0;
  }

  // A failure no step handles: line closed and terminal restored first, then the one line.
  try {
    driver.close();
  } catch (const std::exception&) {
  }
  if (terminal) terminal->reset_local_colour();
  // A failure before the console was opened (a start-up check) is still shown on it.
  if (!console) {
    try {
      console = std::make_unique<Console>(caller_line_fds(state));
    } catch (const std::exception&) {
    }
  }
  if (console) console->restore();
  bool on_standard_error = false;
  if (console && !console->silent()) {
    console->print(failure);
    console->new_line();
    console->flush();
    on_standard_error = same_open_file(console->output_fd(), STDERR_FILENO);
  }
  // Standard error is the unit's journal or the host's log, unless it is the caller's line,
  // which never gets the board's paths.
  if (!on_standard_error && !standard_error_is_line(state)) write_error_line(failure);
  try {
    append_line(state.fatal_error_file_name, failure);
  } catch (const std::exception&) {
  }
  return 1;
}

}  // namespace quorvane
