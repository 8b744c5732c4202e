#include "door/queued_downloads.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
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
#include "platform/error.h"
#include "platform/files.h"
#include "platform/lock.h"
#include "platform/paths.h"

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

// ---------------------------------------------------------------------------------------
// Never losing an entry.
//
// Between the take and the put-back the caller's pending entries are out of the queue. So
// that neither a lost carrier, a failure, nor a killed or crashed node loses them, they are
// also kept in a recovery file beside the queue, "<queue>.RCV.<pid>.<n>":
//  - the take writes it (unique temporary, flushed, renamed into place, directory flushed)
//    before the queue is rewritten without the entries; every change of the pending set
//    (a file sent or removed) writes it again the same way;
//  - the put-back appends the pending entries to the queue durably, then removes it;
//  - the process holds an open-file-description lock on it for as long as it owns it, so
//    the kernel frees the lock when the process dies, however it dies;
//  - every take (on any node) first claims each recovery file whose lock it can get (its
//    owner is gone), merges its lines into the queue and removes it once the queue is
//    durably written. Temporaries of dead processes ("<queue>.RCT.*") were never in force
//    and are just removed.
// All of this happens under the queue's lock, so no node sees a half-made change. A crash
// between writing the queue and removing a recovery file can leave an entry twice; none is
// ever lost.
// ---------------------------------------------------------------------------------------

void sync_directory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw_errno("open directory", dir);
  if (::fsync(fd) != 0 && errno != EINVAL) {
    const int e = errno;
    ::close(fd);
    errno = e;
    throw_errno("flush directory", dir);
  }
  ::close(fd);
}

// Takes the descriptor's exclusive lock without waiting; false when another holds it.
bool try_lock(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

std::string read_descriptor(int fd, const std::string& path) {
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_errno("read", path);
    if (n == 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
  }
}

void write_descriptor(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_errno("write", path);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string directory_of(const std::string& path) {
  std::string dir = dir_name(path);
  return dir.empty() ? "." : dir;
}

std::string in_directory(const std::string& dir, const std::string& name) {
  return dir == "." ? name : dir + "/" + name;
}

// A recovery file a dead process left, claimed (locked) by this one.
struct Orphan {
  std::string path;
  int fd = -1;
  std::vector<std::string> lines;
};

std::vector<Orphan> claim_orphans(const std::string& dir, const std::string& queue_base) {
  std::vector<Orphan> orphans;
  const std::string recovery_prefix = queue_base + ".RCV.";
  const std::string temporary_prefix = queue_base + ".RCT.";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) throw_errno("read directory", dir);
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (starts_with(name, recovery_prefix) || starts_with(name, temporary_prefix))
      names.push_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = in_directory(dir, name);
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);  // a write lock needs write access
    if (fd < 0) continue;                               // gone meanwhile
    if (!try_lock(fd)) {                                // its owner is alive
      ::close(fd);
      continue;
    }
    if (starts_with(name, temporary_prefix)) {
      ::unlink(path.c_str());
      ::close(fd);
      continue;
    }
    Orphan orphan;
    orphan.path = path;
    orphan.fd = fd;
    orphan.lines = split_lines(read_descriptor(fd, path));
    orphans.push_back(std::move(orphan));
  }
  return orphans;
}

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
  if (::stat(found.path.c_str(), &st) != 0) {
    found.missing = (errno == ENOENT || errno == ENOTDIR);
    found.problem = found.path + ": " + std::strerror(errno);
    found.path.clear();
  } else if (!S_ISREG(st.st_mode)) {
    found.problem = found.path + ": not a regular file";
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
  if (::unlink(file.path.c_str()) != 0 && errno != ENOENT) throw_errno("delete", file.path);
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
    if (fd < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      continue;
    }
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, ms);
    driver.receive();
    while (driver.data_waiting()) driver.read_byte();
    if (driver.carrier_lost() || (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return;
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

  // A sent or removed entry: its file goes when so flagged, and it is done.
  void finish_entry(QueuedEntry& e) {
    if (e.flag == "S") return;
    if (e.flag == "Y") delete_queued_file(t_, e);
    e.flag = "S";
    record_pending(taken_);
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

std::string pending_text(const TakenDownloads& taken) {
  std::string text;
  for (const QueuedEntry& e : taken.entries) {
    if (e.done()) continue;
    text += queue_line_text(taken.caller_name, e);
    text += kCrLf;
  }
  return text;
}

}  // namespace

// The recovery file this process owns (see "Never losing an entry" above).
class RecoveryFile {
 public:
  RecoveryFile(const std::string& queue_path)
      : dir_(directory_of(queue_path)), base_(base_name(queue_path)) {
    path_ = in_directory(dir_, base_ + ".RCV." + std::to_string(::getpid()) + "." + unique());
  }
  // Leaves the file in place: the lock goes with the descriptor, and the next take merges it.
  ~RecoveryFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  RecoveryFile(const RecoveryFile&) = delete;
  RecoveryFile& operator=(const RecoveryFile&) = delete;

  void write(std::string_view contents) {
    const std::string temp =
        in_directory(dir_, base_ + ".RCT." + std::to_string(::getpid()) + "." + unique());
    int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) throw_errno("create", temp);
    try {
      if (!try_lock(fd)) throw_errno("lock", temp);
      write_descriptor(fd, contents, temp);
      if (::fsync(fd) != 0) throw_errno("flush", temp);
      if (::rename(temp.c_str(), path_.c_str()) != 0) throw_errno("rename", temp);
      sync_directory(dir_);
    } catch (...) {
      ::unlink(temp.c_str());
      ::close(fd);
      throw;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

  void remove() {
    if (fd_ < 0) return;
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) throw_errno("delete", path_);
    sync_directory(dir_);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  static std::string unique() {
    static unsigned counter = 0;
    auto ns = std::chrono::steady_clock::now().time_since_epoch().count();
    return std::to_string(ns) + "-" + std::to_string(++counter);
  }

  std::string dir_, base_, path_;
  int fd_ = -1;
};

TakenDownloads::TakenDownloads() = default;
TakenDownloads::~TakenDownloads() = default;

std::optional<QueueLine> parse_queue_line(std::string_view raw) {
  const std::string written = trim(raw);
  const std::string line = upper(written);  // upper-casing keeps every byte's place
  std::string fields[4];
  std::size_t start = 0;
  for (std::string& field : fields) {
    const std::size_t bar = line.find('|', start);
    if (bar == std::string::npos || bar == start) return std::nullopt;
    // The path keeps its spelling: a path is found by its exact name first.
    field = (&field == &fields[1] ? written : line).substr(start, bar - start);
    start = bar + 1;
  }
  return QueueLine{fields[0], fields[1], fields[2], fields[3]};
}

std::string kept_queue_line(std::string_view raw) {
  std::string line = upper(trim(raw));
  if (const std::optional<QueueLine> q = parse_queue_line(raw)) {
    line.replace(q->name.size() + 1, q->path.size(), q->path);
  }
  return line;
}

std::string display_name_of(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string queue_line_text(std::string_view caller_name, const QueuedEntry& entry) {
  std::string line(caller_name);
  for (const std::string* field : {&entry.path, &entry.description, &entry.flag}) {
    line += "|";
    line += *field;
  }
  line += "|";
  return line;
}

std::unique_ptr<TakenDownloads> take_entries(const std::string& queue_name,
                                             const std::string& caller_name) {
  ensure_file_exists(queue_name);
  auto taken = std::make_unique<TakenDownloads>();
  taken->queue_path = resolve_path(queue_name);
  taken->caller_name = caller_name;
  const std::string dir = directory_of(taken->queue_path);
  const std::string wanted = upper(caller_name);

  FileLock lock(taken->queue_path);
  const std::string before = read_file(taken->queue_path);
  std::vector<std::string> lines = split_lines(before);
  std::vector<Orphan> orphans = claim_orphans(dir, base_name(taken->queue_path));
  for (const Orphan& orphan : orphans)
    lines.insert(lines.end(), orphan.lines.begin(), orphan.lines.end());

  std::vector<std::string> kept;
  for (const std::string& raw : lines) {
    std::optional<QueueLine> q;
    if (static_cast<int>(taken->entries.size()) < kMaxTakenEntries) q = parse_queue_line(raw);
    if (q && names_match(q->name, wanted)) {
      taken->entries.push_back(
          QueuedEntry{q->path, q->description, q->flag, upper(display_name_of(q->path))});
      continue;
    }
    std::string line = kept_queue_line(raw);
    if (!line.empty()) kept.push_back(std::move(line));
  }
  if (!taken->entries.empty()) {
    taken->recovery = std::make_unique<RecoveryFile>(taken->queue_path);
    taken->recovery->write(pending_text(*taken));
  }
  try {
    // A queue that would come back byte for byte as it is needs no rewrite (and no flush).
    const std::string after = join_lines(kept);
    if (!taken->entries.empty() || !orphans.empty() || after != before) {
      rewrite_file(taken->queue_path, after);
    }
  } catch (...) {
    // The entries are still in the queue; a recovery file would bring them in twice.
    if (taken->recovery) taken->recovery->remove();
    throw;
  }
  for (Orphan& orphan : orphans) {
    ::unlink(orphan.path.c_str());
    ::close(orphan.fd);
  }
  if (!orphans.empty()) sync_directory(dir);
  if (taken->entries.empty()) taken->put_back = true;
  return taken;
}

void record_pending(TakenDownloads& taken) {
  if (taken.put_back || !taken.recovery) return;
  FileLock lock(taken.queue_path);
  taken.recovery->write(pending_text(taken));
}

void put_back(TakenDownloads& taken) {
  if (taken.put_back) return;
  {
    ensure_file_exists(taken.queue_path);
    FileLock lock(taken.queue_path);
    const std::string pending = pending_text(taken);
    if (!pending.empty()) {
      std::string text = join_lines(read_lines(taken.queue_path));
      rewrite_file(taken.queue_path, text + pending);
    }
    if (taken.recovery) taken.recovery->remove();
  }
  taken.put_back = true;
}

int count_queued_files(CallState& state) {
  std::unique_ptr<TakenDownloads> taken =
      take_entries(state.queue_file_name, state.door.line(DoorLine::kUserName));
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
