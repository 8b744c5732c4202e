#include "door/queued_downloads.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/member_record.h"
#include "common/numbers.h"
#include "common/text.h"
#include "door/call_state.h"
#include "door/serial/serial_driver.h"
#include "door/terminal/terminal.h"
#include "door/transfer.h"
#include "platform/access_check.h"
#include "platform/clock.h"
#include "platform/durable.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/lock.h"
#include "platform/paths.h"
#include "platform/poller.h"

namespace quorvane {

namespace {

// The menu's texts.
constexpr std::string_view kFilesWaiting = "You have the following files waiting to be downloaded";
constexpr std::string_view kEntrySeparator = " -=> ";
constexpr std::string_view kChoiceOpen = "<";
constexpr std::string_view kChoiceD = "D";
constexpr std::string_view kChoiceAfterD = ">ownload, <";
constexpr std::string_view kChoiceR = "R";
constexpr std::string_view kChoiceAfterR = ">emove, <";
constexpr std::string_view kChoiceQ = "Q";
constexpr std::string_view kChoiceAfterQ = ">uit ";
constexpr std::string_view kRemovePrompt = "Enter NUMBER of file to remove -=> ";
constexpr std::string_view kSelectProtocol = "Select Download Protocol";
constexpr std::string_view kProtocolOpen = "<";
constexpr std::string_view kProtocolAfterLetter = ">modem, <";
constexpr std::string_view kProtocolEnd = ">modem ";
constexpr std::string_view kDownload = "Download ";
constexpr std::string_view kYesNo = "(Y/n) ";
constexpr std::string_view kStartTransfer = " START YOUR <";
constexpr std::string_view kTransferNow = ">MODEM TRANSFER NOW !!!";
constexpr std::string_view kDidYouReceive = "Did you receive ";
constexpr std::string_view kReceivedOk = " ok? (Y/n)";
constexpr std::string_view kDownloaded = "Downloaded ";
constexpr std::string_view kAt = " at ";
// A queued file that is not there (or cannot be located) is not sent; the entry waits.
constexpr std::string_view kNotAvailable = " is not available now; it stays in your queue.";
// A transfer that could not start or did not finish sends nothing for sure; the entry waits.
constexpr std::string_view kNotStarted = ": the transfer could not start; it stays in your queue.";
constexpr std::string_view kNotFinished = ": the transfer did not finish; it stays in your queue.";

constexpr double kSettleSeconds = 5;

// The file a queued path names here: DOS paths mapped, names resolved without regard to case.
struct LocatedFile {
  std::string path;     // empty when it cannot be located
  std::string problem;  // why not, for the sysop's screen
  bool missing = false;
};

LocatedFile locate_queued_file(const std::string& queued_path) {
  LocatedFile found;
  try {
    found.path = resolve_path(path_from_text(queued_path, "an entry of the download queue"));
  } catch (const FatalError& e) {
    found.path.clear();
    found.problem = e.what();
    return found;
  }
  struct stat st {};
  if (!path_status(found.path, st)) {
    found.missing = (errno == ENOENT || errno == ENOTDIR);
    found.problem = found.path + ": " + std::strerror(errno);
    found.path.clear();
  } else if (!S_ISREG(st.st_mode)) {
    found.problem = found.path + ": " + non_regular_reason(st.st_mode);
    found.path.clear();
  }
  return found;
}

// Deletes an entry's file once it was sent or removed; a file that is not there is no error.
void delete_queued_file(Terminal& terminal, const QueuedEntry& entry) {
  LocatedFile file = locate_queued_file(entry.path);
  if (file.path.empty()) {
    if (!file.missing) terminal.local_line("Queued file not deleted: " + file.problem);
    return;
  }
  if (!remove_file(file.path) && errno != ENOENT) throw_errno("delete", file.path);
}

std::string first_upper(const std::string& key) {
  return key.empty() ? "" : upper(key.substr(0, 1));
}

// The 5 seconds after a transfer, on the monotonic clock. What the caller's side still sends
// in that time is what its transfer program left behind, not an answer: it is drained from
// the line and dropped, so it cannot answer the question that follows.
void settle_after_transfer(SerialDriver& driver) {
  const double end = monotonic_seconds() + kSettleSeconds;
  for (;;) {
    const double left = end - monotonic_seconds();
    if (left <= 0) return;
    const int ms = static_cast<int>(left * 1000) + 1;
    const int fd = driver.poll_fd();
    Poller poller;
    poller.watch(fd, Poller::kRead);
    poller.wait(ms);  // without a descriptor to watch: the time only
    if (fd < 0) continue;
    driver.receive();
    while (driver.data_waiting()) driver.read_byte();
    if (driver.carrier_lost() || poller.hung_up(fd)) return;
  }
}

// The interrupt number written into DSZ's port argument.
std::string interrupt_text(const CallState& state, int port) {
  float irq = (port >= 1 && port <= 4) ? state.config.com_irq[static_cast<std::size_t>(port)] : 0;
  return single_text(irq, NumberForm::kPlain);
}

class Menu {
 public:
  Menu(CallState& state, SerialDriver& driver, TakenDownloads& taken)
      : state_(state), driver_(driver), taken_(taken), t_(*state.terminal) {}

  void run() {
    for (;;) {
      show_list();
      const std::string choice = first_upper(t_.wait_for_key());
      t_.show(choice, Style::kYellow, true);
      if (choice == "Q") return;
      if (choice == "R")
        remove_entry();
      else if (choice == "D")
        download();
    }
  }

 private:
  void show_list() {
    for (int i = 0; i < 3; ++i) t_.show("", Style::kBrightWhite, true);
    t_.show(kFilesWaiting, Style::kWhiteOnRed, true);
    for (std::size_t i = 0; i < taken_.entries.size(); ++i) {
      const QueuedEntry& e = taken_.entries[i];
      if (e.done()) continue;
      t_.show(" " + std::to_string(i + 1) + " " + e.display_name + std::string(kEntrySeparator),
              Style::kBrightWhite, false);
      t_.show(e.description, Style::kYellow, true);
    }
    t_.show("", Style::kBrightWhite, true);
    t_.show(kChoiceOpen, Style::kBrightGreen, false);
    t_.show(kChoiceD, Style::kBrightWhite, false);
    t_.show(kChoiceAfterD, Style::kBrightGreen, false);
    t_.show(kChoiceR, Style::kBrightWhite, false);
    t_.show(kChoiceAfterR, Style::kBrightGreen, false);
    t_.show(kChoiceQ, Style::kBrightWhite, false);
    t_.show(kChoiceAfterQ, Style::kBrightGreen, false);
  }

  void remove_entry() {
    t_.show(kRemovePrompt, Style::kBrightWhite, false);
    const std::string answer = t_.wait_for_key();
    const double number = numeric_value(answer);
    const double count = static_cast<double>(taken_.entries.size());
    if (!(number >= 1 && number <= count)) return;
    QueuedEntry& e = taken_.entries[static_cast<std::size_t>(round_half_even(number)) - 1];
    if (trim(e.flag).empty()) return;
    t_.show(answer, Style::kRed, true);
    finish_entry(e);
  }

  // A sent or removed entry is done: recorded so first, then its file goes when so flagged
  // (a crash in between leaves a file, never an entry whose file is gone).
  void finish_entry(QueuedEntry& e) {
    if (e.flag == "S") return;
    const bool delete_file = e.flag == "Y";
    e.flag = "S";
    record_pending(taken_);
    if (delete_file) delete_queued_file(t_, e);
  }

  void download() {
    t_.show(" ", Style::kYellow, true);
    t_.show(kSelectProtocol, Style::kBrightWhite, true);
    t_.show(kProtocolOpen, Style::kBrightGreen, false);
    for (std::string_view letter : {"X", "Y", "Z"}) {
      t_.show(letter, Style::kYellow, false);
      t_.show(letter == "Z" ? kProtocolEnd : kProtocolAfterLetter, Style::kBrightGreen, false);
    }
    const std::string protocol = first_upper(t_.wait_for_key());
    t_.show(protocol, Style::kBrightWhite, true);
    if (protocol != "X" && protocol != "Y" && protocol != "Z") return;
    const TransferMode mode = transfer_mode();
    const int port = port_number(state_.door.value(DoorLine::kPortNumber));
    const std::string irq = interrupt_text(state_, port);

    for (QueuedEntry& e : taken_.entries) {
      if (e.done()) continue;
      t_.show("", Style::kBrightWhite, true);
      t_.show(kDownload, Style::kRed, false);
      t_.show(e.display_name + " ", Style::kBrightWhite, false);
      t_.show(e.description + " ", Style::kYellow, false);
      t_.show(kYesNo, Style::kRed, false);
      std::string answer = first_upper(t_.wait_for_key());
      if (answer == " ") answer.clear();
      t_.show(answer, Style::kYellow, true);
      if (answer == "N") continue;

      LocatedFile file = locate_queued_file(e.path);
      if (file.path.empty()) {
        t_.local_line("Queued file not sent: " + file.problem);
        t_.show(e.display_name + std::string(kNotAvailable), Style::kRed, true);
        continue;
      }
      const std::vector<std::string> argv =
          transfer_arguments(mode, protocol[0], port, irq, file.path);
      if (find_program(argv[0]).empty()) {
        transfer_not_started(e, argv[0], transfer_program_missing_text(argv[0]));
        continue;
      }
      t_.show(kStartTransfer, Style::kBrightWhite, false);
      t_.show(protocol, Style::kRed, false);
      t_.show(kTransferNow, Style::kBrightWhite, true);
      t_.flush();  // the line above reaches the caller before the transfer takes the line
      const int status = run_transfer(driver_.line(), argv);
      if (status < 0) {
        transfer_not_started(e, argv[0], "it could not be run");
        continue;
      }
      settle_after_transfer(driver_);
      if (status != 0) {
        t_.local_line("Transfer program " + argv[0] + " ended with status " +
                      std::to_string(status) + "; " + e.display_name + " stays queued");
        t_.show(e.display_name + std::string(kNotFinished), Style::kRed, true);
        continue;
      }

      t_.show("", Style::kYellow, true);
      t_.show(std::string(kDidYouReceive) + e.display_name + std::string(kReceivedOk),
              Style::kYellow, false);
      if (first_upper(t_.wait_for_key()) == "N") continue;
      append_caller_log(state_.door.caller_log_path(), std::string(kDownloaded) + e.description +
                                                           std::string(kAt) + time_text(now()));
      // The log line is on disk before the entry leaves the recovery file.
      flush_appended_files();
      finish_entry(e);
    }
  }

  // The entry and its file stay; the sysop learns which program is missing and from where.
  void transfer_not_started(const QueuedEntry& e, const std::string& program,
                            const std::string& why) {
    const std::string line = "Transfer program " + program + " could not be started: " + why;
    t_.local_line(line);
    append_line(state_.fatal_error_file_name, line);
    t_.show(e.display_name + std::string(kNotStarted), Style::kRed, true);
  }

  CallState& state_;
  SerialDriver& driver_;
  TakenDownloads& taken_;
  Terminal& t_;
};

}  // namespace

int count_queued_files(CallState& state) {
  std::unique_ptr<TakenDownloads> taken = take_entries(
      state.queue_file_name, state.door.line(DoorLine::kUserName),
      [&state](const std::string& line) { append_line(state.fatal_error_file_name, line); });
  state.queued_file_count = static_cast<int>(taken->entries.size());
  state.taken_downloads.reset();
  if (state.queued_file_count > 0) state.taken_downloads = std::move(taken);
  return state.queued_file_count;
}

void offer_queued_files(CallState& state, SerialDriver& driver) {
  if (!state.taken_downloads) return;
  try {
    Menu(state, driver, *state.taken_downloads).run();
  } catch (...) {
    // The call ends here: the pending entries go back first. Should that fail too, the
    // recovery file keeps them for the next take.
    try {
      rewrite_download_queue(state);
    } catch (...) {
    }
    throw;
  }
}

void rewrite_download_queue(CallState& state) {
  if (!state.taken_downloads) return;
  put_back(*state.taken_downloads);
  state.taken_downloads.reset();
}

}  // namespace quorvane
