#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/paths.h"

namespace quorvane {

namespace {

constexpr char kCtrlZ = 26;
constexpr std::string_view kTempSuffix = ".tmp";

std::function<void(const std::string&)>& rewrite_hook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

// Closes a descriptor at the end of the scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

[[noreturn]] void throw_not_regular(const std::string& path, mode_t mode) {
  throw FatalError("cannot use", path, non_regular_reason(mode));
}

// Writes everything, continuing after short writes; false with errno set on failure.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string random_hex() {
  unsigned char bytes[6];
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::uint64_t v =
        static_cast<std::uint64_t>(ts.tv_nsec) ^ (static_cast<std::uint64_t>(ts.tv_sec) << 20);
    std::memcpy(bytes, &v, sizeof bytes);
  }
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

std::string temp_prefix(const std::string& name) { return "." + name + "."; }

// The pid in a temporary's name ".<name>.<pid>.<hex>.tmp", or 0 when `entry` is not one.
pid_t temp_owner(std::string_view entry) {
  if (entry.size() <= kTempSuffix.size() + 1 || entry[0] != '.' ||
      entry.substr(entry.size() - kTempSuffix.size()) != kTempSuffix) {
    return 0;
  }
  entry.remove_suffix(kTempSuffix.size());
  const std::size_t hex_dot = entry.rfind('.');
  if (hex_dot == std::string_view::npos || hex_dot + 1 == entry.size()) return 0;
  for (char c : entry.substr(hex_dot + 1)) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return 0;
  }
  const std::size_t pid_dot = entry.rfind('.', hex_dot - 1);
  // The name between the leading dot and the pid is not empty.
  if (pid_dot == std::string_view::npos || pid_dot < 2) return 0;
  const std::string_view digits = entry.substr(pid_dot + 1, hex_dot - pid_dot - 1);
  if (digits.empty() || digits.size() > 9) return 0;
  pid_t pid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

// Whether this run should list `dir` to look for leftover temporaries: once per run at
// most. A process killed between a temporary's creation and its rename is rare, and listing
// a directory of thousands of files costs more than the rest of a call, so a large
// directory whose names this run has not listed anyway is looked through by one run in 32.
bool sweep_due(const std::string& dir) {
  static std::mutex mutex;
  static std::set<std::string> swept;
  {
    std::lock_guard<std::mutex> hold(mutex);
    if (!swept.insert(dir).second) return false;
  }
  if (directory_names_in_hand(dir)) return true;
  constexpr off_t kSmallDirectory = 16384;  // bytes of entries: a few hundred names
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return false;
  if (st.st_size <= kSmallDirectory) return true;
  unsigned char draw = 0;
  if (getrandom(&draw, 1, GRND_NONBLOCK) != 1) return false;
  return draw % 32 == 0;
}

// Removes temporaries left in `dir` by processes that no longer exist. Best effort.
void remove_dead_temporaries(const std::string& dir) {
  if (!sweep_due(dir)) return;
  std::vector<std::string> dead;
  list_directory(dir, [&](const std::vector<std::string>& names) {
    for (const std::string& entry : names) {
      const pid_t pid = temp_owner(entry);
      if (pid <= 0 || pid == getpid()) continue;
      if (kill(pid, 0) != 0 && errno == ESRCH) dead.push_back(entry);
    }
  });
  for (const std::string& entry : dead) {
    const std::string path = dir + "/" + entry;
    change_directory_names(dir, "", entry, [&] { return unlink(path.c_str()) == 0; });
  }
}

// Takes an exclusive lock on the file itself for an append, so that no other node's line is
// half-written while this one looks at the tail. Waits at most a second: a lock that cannot
// be had (an account that may read the file holds one) costs only that protection, never
// the append.
void lock_for_append(int fd) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (fcntl(fd, F_OFD_SETLK, &whole) == 0) return;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return;
    timespec pause{0, 1'000'000};
    nanosleep(&pause, nullptr);
  }
}

// What an append must do first so that its text starts a line of its own.
struct TailRepair {
  off_t cut_to = -1;          // the end mark's offset, when the file has one
  bool add_line_end = false;  // the last line has no line end
};

bool is_trailer(char c) { return c == '\r' || c == '\n' || c == kCtrlZ; }

TailRepair tail_repair(int fd, const std::string& path) {
  TailRepair repair;
  struct stat st;
  if (fstat(fd, &st) != 0) throw_errno("cannot read the length of", path);
  const off_t size = st.st_size;
  if (size == 0) return repair;
  // Read back from the end until the window holds a byte that is not a line end or mark
  // followed later by a line feed: then the readers' end is inside it (or the window is all).
  std::string window;
  off_t start = size;
  for (off_t want = 4096;; want *= 2) {
    start = size > want ? size - want : 0;
    window.resize(static_cast<std::size_t>(size - start));
    std::size_t done = 0;
    while (done < window.size()) {
      const ssize_t n =
          pread(fd, window.data() + done, window.size() - done, start + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw_errno("cannot read", path);
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    window.resize(done);
    const std::size_t lf = window.rfind('\n');
    const bool settled = lf != std::string::npos && lf > 0 &&
                         std::find_if_not(window.begin(), window.begin() + static_cast<long>(lf),
                                          is_trailer) != window.begin() + static_cast<long>(lf);
    if (start == 0 || settled) break;
  }
  const std::size_t end = end_of_text(window);
  if (start + static_cast<off_t>(end) < size) repair.cut_to = start + static_cast<off_t>(end);
  if (end > 0) {
    repair.add_line_end = window[end - 1] != '\n';
  } else if (start > 0) {
    char last = 0;
    if (pread(fd, &last, 1, start - 1) == 1) repair.add_line_end = last != '\n';
  }
  return repair;
}

}  // namespace

unsigned current_umask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

std::string non_regular_reason(unsigned mode) {
  std::string_view kind = "not a regular file";
  if (S_ISDIR(mode)) kind = "a directory";
  if (S_ISFIFO(mode)) kind = "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) kind = "a device";
  if (S_ISSOCK(mode)) kind = "a socket";
  return "it is " + std::string(kind) + ", not a regular file";
}

std::size_t end_of_text(std::string_view text) {
  // The end-of-file mark: a Ctrl-Z in the last, unended line, or one followed only by line
  // ends, ends the text there. A Ctrl-Z inside a line that goes on is kept as a byte.
  const std::size_t last_lf = text.rfind('\n');
  const std::size_t tail_start = last_lf == std::string_view::npos ? 0 : last_lf + 1;
  const std::size_t mark = text.find(kCtrlZ, tail_start);
  if (mark != std::string_view::npos) text = text.substr(0, mark);
  std::size_t trailer = text.size();
  while (trailer > 0 && is_trailer(text[trailer - 1])) --trailer;
  const std::size_t trailing_mark = text.find(kCtrlZ, trailer);
  if (trailing_mark != std::string_view::npos) text = text.substr(0, trailing_mark);
  return text.size();
}

int open_regular_file(const std::string& path, int flags, unsigned mode) {
  struct stat st;
  return open_regular_file(path, flags, mode, st);
}

int open_regular_file(const std::string& path, int flags, unsigned mode, struct stat& st) {
  const struct stat not_looked {};
  return open_regular_file(path, flags, mode, st, not_looked);
}

int open_regular_file(const std::string& path, int flags, unsigned mode, struct stat& st,
                      const struct stat& looked) {
  // A FIFO or a device is not even opened (opening one can block or have effects).
  if (!S_ISREG(looked.st_mode)) {
    if (stat(path.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) throw_not_regular(path, st.st_mode);
    } else if (errno == ENOENT && (flags & O_CREAT) == 0) {
      return -1;  // missing and not to be created: the open would say the same
    }
  }
  const int fd = open_retrying(path.c_str(), flags | O_NONBLOCK | O_NOCTTY, mode);
  if (fd < 0) {
    const int err = errno;
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) throw_not_regular(path, st.st_mode);
    errno = err;
    return -1;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const mode_t m = st.st_mode;
    close(fd);
    throw_not_regular(path, m);
  }
  // Back to blocking: the status flags are the ones just asked for (F_SETFL takes only them).
  (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

void set_rewrite_hook_for_testing(std::function<void(const std::string&)> hook) {
  rewrite_hook() = std::move(hook);
}

bool file_exists(const std::string& path) {
  std::string resolved;
  return resolve_file(path, resolved);
}

bool resolve_file(const std::string& path, std::string& resolved) {
  struct stat looked, st;
  resolved = resolve_path(path, looked);
  return status_after_resolve(resolved, looked, st) && !S_ISDIR(st.st_mode);
}

std::string ensure_file_exists(const std::string& path) {
  struct stat looked, st;
  std::string resolved = resolve_path(path, looked);
  Fd fd(open_regular_file(resolved, O_WRONLY | O_APPEND | O_CREAT, 0666, st, looked));
  if (fd.get() < 0) throw_errno("cannot create", resolved);
  return resolved;
}

namespace {

// The bytes of an open file, read to its end.
// `st` is its status at the open.
std::string read_open_file(const Fd& fd, const std::string& resolved, const struct stat& st) {
  std::string data;
  data.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno("cannot read", resolved);
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

}  // namespace

std::string read_file(const std::string& path) {
  struct stat st;
  return read_file(path, st);
}

std::string read_file(const std::string& path, struct stat& st) {
  struct stat looked;
  const std::string resolved = resolve_path(path, looked);
  Fd fd(open_regular_file(resolved, O_RDONLY, 0666, st, looked));
  if (fd.get() < 0) throw_errno("cannot open", resolved);
  return read_open_file(fd, resolved, st);
}

std::string read_file_creating(const std::string& path) {
  struct stat looked, st;
  const std::string resolved = resolve_path(path, looked);
  Fd fd(open_regular_file(resolved, O_RDWR | O_CREAT, 0666, st, looked));
  if (fd.get() < 0) {
    // The two steps one at a time, so that a failure is reported as theirs.
    ensure_file_exists(path);
    return read_file(path);
  }
  return read_open_file(fd, resolved, st);
}

std::vector<std::string> read_lines_creating(const std::string& path) {
  return split_lines(read_file_creating(path));
}

std::vector<std::string> split_lines(std::string_view text) {
  text = text.substr(0, end_of_text(text));
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    std::size_t end = lf;
    if (end > start && text[end - 1] == '\r') --end;
    lines.emplace_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

std::vector<std::string> read_lines(const std::string& path) {
  return split_lines(read_file(path));
}

void append_bytes(const std::string& path, std::string_view bytes) {
  struct stat looked;
  const std::string resolved = resolve_path(path, looked);
  append_resolved_bytes(resolved, looked, bytes);
}

void append_resolved_bytes(const std::string& resolved, const struct stat& looked,
                           std::string_view bytes) {
  struct stat st;
  bool readable = true;
  int raw = open_regular_file(resolved, O_RDWR | O_APPEND | O_CREAT, 0666, st, looked);
  if (raw < 0 && errno == EACCES) {
    // A file we may append to but not read: its tail cannot be looked at.
    readable = false;
    raw = open_regular_file(resolved, O_WRONLY | O_APPEND | O_CREAT, 0666, st, looked);
  }
  Fd fd(raw);
  if (fd.get() < 0) throw_errno("cannot open", resolved);
  if (bytes.empty()) return;

  std::string_view out = bytes;
  std::string joined;
  if (readable) {
    lock_for_append(fd.get());  // released when the descriptor closes
    const TailRepair repair = tail_repair(fd.get(), resolved);
    if (repair.cut_to >= 0) {
      while (ftruncate(fd.get(), repair.cut_to) != 0) {
        if (errno != EINTR) throw_errno("cannot remove the end mark of", resolved);
      }
    }
    if (repair.add_line_end) {
      joined = std::string(kCrLf) + std::string(bytes);
      out = joined;
    }
  }

  ssize_t n;
  do {
    n = write(fd.get(), out.data(), out.size());
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(out.size())) return;

  const int err = n < 0 ? errno : ENOSPC;
  if (n > 0) {
    // The descriptor's offset is the end of what this write put there.
    const off_t end = lseek(fd.get(), 0, SEEK_CUR);
    if (end >= n) (void)ftruncate(fd.get(), end - n);
  }
  throw FatalError("cannot append to", resolved, std::strerror(err));
}

void append_line(const std::string& path, std::string_view text) {
  std::string line(text);
  line += kCrLf;
  append_bytes(path, line);
}

void append_line_once(const std::string& path, std::string_view text) {
  if (file_exists(path)) {
    for (const std::string& line : read_lines(path)) {
      if (line == text) return;
    }
  }
  append_line(path, text);
}

void rewrite_file(const std::string& path, std::string_view contents) {
  rewrite_file_in_parts(path, [contents](const PartWriter& put) { put(contents); });
}

void rewrite_file_in_parts(const std::string& path,
                           const std::function<void(const PartWriter&)>& produce) {
  struct stat original;
  std::string target = resolve_path(path, original);
  bool have_original = false;
  if (original.st_mode != 0 || lstat(target.c_str(), &original) == 0) {
    if (S_ISLNK(original.st_mode)) {
      // Rewrite what the link points to and keep the link.
      char* real = realpath(target.c_str(), nullptr);
      if (real != nullptr) {
        target = real;
        std::free(real);
      }
      have_original = stat(target.c_str(), &original) == 0;
    } else {
      have_original = true;  // the lstat of a name that is no link is its stat
    }
    if (have_original && !S_ISREG(original.st_mode)) throw_not_regular(target, original.st_mode);
  }
  const std::string dir = directory_of(target);
  const std::string name = base_name(target);
  remove_dead_temporaries(dir);

  std::string temp, temp_name;
  int raw_fd = -1;
  for (int attempt = 0; attempt < 100 && raw_fd < 0; ++attempt) {
    temp_name = temp_prefix(name) + std::to_string(getpid()) + "." + random_hex() +
                std::string(kTempSuffix);
    temp = dir + "/" + temp_name;
    change_directory_names(dir, temp_name, "", [&] {
      raw_fd = open_retrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
      return raw_fd >= 0;
    });
    if (raw_fd < 0 && errno != EEXIST) break;
  }
  if (raw_fd < 0) throw_errno("cannot create a temporary file for", target);
  Fd fd(raw_fd);

  try {
    // Owner, group and mode before any content: nobody the original keeps out may read the
    // new contents, even for a moment.
    if (have_original) {
      // Best effort on owner and group (only root may give a file away); the mode is kept.
      if (original.st_gid != getegid())
        (void)fchown(fd.get(), static_cast<uid_t>(-1), original.st_gid);
      if (original.st_uid != geteuid())
        (void)fchown(fd.get(), original.st_uid, static_cast<gid_t>(-1));
    }
    const mode_t mode = have_original ? original.st_mode & 07777 : 0666 & ~current_umask();
    if (fchmod(fd.get(), mode) != 0) throw_errno("cannot set the mode of", temp);
    produce([&](std::string_view part) {
      if (!write_all(fd.get(), part)) throw_errno("cannot write", temp);
    });
    if (fsync(fd.get()) != 0) throw_errno("cannot flush", temp);
    if (rewrite_hook()) rewrite_hook()(temp);
    if (!change_directory_names(dir, name, temp_name,
                                [&] { return rename(temp.c_str(), target.c_str()) == 0; }))
      throw_errno("cannot rename " + temp + " to", target);
  } catch (...) {
    change_directory_names(dir, "", temp_name, [&] { return unlink(temp.c_str()) == 0; });
    throw;
  }

  Fd dir_fd(open_retrying(dir.c_str(), O_RDONLY | O_DIRECTORY));
  if (dir_fd.get() >= 0 && fsync(dir_fd.get()) != 0 && errno != EINVAL) {
    throw_errno("cannot flush directory", dir);
  }
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::size_t size = 0;
  for (const auto& line : lines) size += line.size() + kCrLf.size();
  std::string text;
  text.reserve(size);
  for (const auto& line : lines) {
    text += line;
    text += kCrLf;
  }
  return text;
}

}  // namespace quorvane
