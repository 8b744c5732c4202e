#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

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
pid_t temp_owner(std::string_view entry, const std::string& prefix) {
  if (entry.size() <= prefix.size() + kTempSuffix.size() ||
      entry.substr(0, prefix.size()) != prefix ||
      entry.substr(entry.size() - kTempSuffix.size()) != kTempSuffix) {
    return 0;
  }
  std::string_view middle =
      entry.substr(prefix.size(), entry.size() - prefix.size() - kTempSuffix.size());
  const std::size_t dot = middle.find('.');
  if (dot == 0 || dot == std::string_view::npos || dot > 9) return 0;
  pid_t pid = 0;
  for (char c : middle.substr(0, dot)) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  std::string_view hex = middle.substr(dot + 1);
  if (hex.empty()) return 0;
  for (char c : hex) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return 0;
  }
  return pid;
}

// Removes temporaries of this file left by processes that no longer exist. Best effort.
void remove_dead_temporaries(const std::string& dir, const std::string& name) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  const std::string prefix = temp_prefix(name);
  while (const dirent* e = readdir(d)) {
    const pid_t pid = temp_owner(e->d_name, prefix);
    if (pid <= 0 || pid == getpid()) continue;
    if (kill(pid, 0) != 0 && errno == ESRCH) unlinkat(dirfd(d), e->d_name, 0);
  }
  closedir(d);
}

}  // namespace

void set_rewrite_hook_for_testing(std::function<void(const std::string&)> hook) {
  rewrite_hook() = std::move(hook);
}

bool file_exists(const std::string& path) {
  struct stat st;
  return stat(resolve_path(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

void ensure_file_exists(const std::string& path) {
  const std::string resolved = resolve_path(path);
  Fd fd(open_retrying(resolved.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0666));
  if (fd.get() < 0) throw_errno("cannot create", resolved);
}

std::string read_file(const std::string& path) {
  const std::string resolved = resolve_path(path);
  Fd fd(open_retrying(resolved.c_str(), O_RDONLY));
  if (fd.get() < 0) throw_errno("cannot open", resolved);
  struct stat st;
  std::string data;
  if (fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
    data.reserve(static_cast<std::size_t>(st.st_size));
  }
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

std::vector<std::string> split_lines(std::string_view text) {
  // The end-of-file mark: a Ctrl-Z in the last, unended line, or one followed only by line
  // ends, ends the text there. A Ctrl-Z inside a line that goes on is kept as a byte.
  const std::size_t last_lf = text.rfind('\n');
  const std::size_t tail_start = last_lf == std::string_view::npos ? 0 : last_lf + 1;
  const std::size_t mark = text.find(kCtrlZ, tail_start);
  if (mark != std::string_view::npos) text = text.substr(0, mark);
  std::size_t trailer = text.size();
  while (trailer > 0 &&
         (text[trailer - 1] == '\r' || text[trailer - 1] == '\n' || text[trailer - 1] == kCtrlZ)) {
    --trailer;
  }
  const std::size_t trailing_mark = text.find(kCtrlZ, trailer);
  if (trailing_mark != std::string_view::npos) text = text.substr(0, trailing_mark);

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
  const std::string resolved = resolve_path(path);
  Fd fd(open_retrying(resolved.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0666));
  if (fd.get() < 0) throw_errno("cannot open", resolved);
  if (bytes.empty()) return;
  ssize_t n;
  do {
    n = write(fd.get(), bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(bytes.size())) return;

  const int err = n < 0 ? errno : ENOSPC;
  if (n > 0) {
    // The descriptor's offset is the end of what this write put there.
    const off_t end = lseek(fd.get(), 0, SEEK_CUR);
    if (end >= n) (void)ftruncate(fd.get(), end - n);
  }
  throw FatalError("cannot append to", resolved, std::strerror(err));
}

void flush_file(const std::string& path) {
  const std::string resolved = resolve_path(path);
  Fd fd(open_retrying(resolved.c_str(), O_RDONLY));
  if (fd.get() < 0) throw_errno("cannot open", resolved);
  if (fsync(fd.get()) != 0) throw_errno("cannot flush", resolved);
}

void append_line(const std::string& path, std::string_view text) {
  std::string line(text);
  line += kCrLf;
  append_bytes(path, line);
}

void rewrite_file(const std::string& path, std::string_view contents) {
  std::string target = resolve_path(path);
  struct stat original;
  bool have_original = false;
  if (lstat(target.c_str(), &original) == 0) {
    if (S_ISLNK(original.st_mode)) {
      // Rewrite what the link points to and keep the link.
      char* real = realpath(target.c_str(), nullptr);
      if (real != nullptr) {
        target = real;
        std::free(real);
      }
    }
    have_original = stat(target.c_str(), &original) == 0;
  }
  std::string dir = dir_name(target);
  if (dir.empty()) dir = ".";
  const std::string name = base_name(target);
  remove_dead_temporaries(dir, name);

  std::string temp;
  int raw_fd = -1;
  for (int attempt = 0; attempt < 100 && raw_fd < 0; ++attempt) {
    temp = dir + "/" + temp_prefix(name) + std::to_string(getpid()) + "." + random_hex() +
           std::string(kTempSuffix);
    raw_fd = open_retrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (raw_fd < 0 && errno != EEXIST) break;
  }
  if (raw_fd < 0) throw_errno("cannot create a temporary file for", target);
  Fd fd(raw_fd);

  try {
    if (!write_all(fd.get(), contents)) throw_errno("cannot write", temp);
    if (have_original) {
      // Best effort on owner and group (only root may give a file away); the mode is kept.
      if (original.st_gid != getegid())
        (void)fchown(fd.get(), static_cast<uid_t>(-1), original.st_gid);
      if (original.st_uid != geteuid())
        (void)fchown(fd.get(), original.st_uid, static_cast<gid_t>(-1));
      if (fchmod(fd.get(), original.st_mode & 07777) != 0)
        throw_errno("cannot set the mode of", temp);
    }
    if (fsync(fd.get()) != 0) throw_errno("cannot flush", temp);
    if (rewrite_hook()) rewrite_hook()(temp);
    if (rename(temp.c_str(), target.c_str()) != 0)
      throw_errno("cannot rename " + temp + " to", target);
  } catch (...) {
    unlink(temp.c_str());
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
