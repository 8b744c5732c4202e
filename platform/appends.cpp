// Appends that are whole or absent and always start a line of their own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/error.h"
#include "platform/file_io.h"
#include "platform/files.h"
#include "platform/lock_wait.h"
#include "platform/paths.h"
#include "platform/system_calls.h"

namespace quorvane {

using file_io::Fd;
using file_io::is_trailer;

namespace {

// Takes an exclusive lock on the file itself for an append, so that no other node's line is
// half-written while this one looks at the tail. Waits at most a second (blocked, not
// polling): a lock that cannot be had (an account that may read the file holds one) costs
// only that protection, never the append.
void lock_for_append(int fd) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  take_lock_range(fd, whole, std::chrono::steady_clock::now() + std::chrono::seconds(1), nullptr);
}

// What an append must do first so that its text starts a line of its own.
struct TailRepair {
  off_t cut_to = -1;          // the end mark's offset, when the file has one
  bool add_line_end = false;  // the last line has no line end
  off_t last_line_at = -1;    // where that unended last line starts, when it was read whole
  std::string last_line;
};

TailRepair tail_repair(int fd, const std::string& path) {
  TailRepair repair;
  struct stat st;
  if (os::fstat(fd, &st) != 0) throw_errno("cannot read the length of", path);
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
      const ssize_t n = os::pread(fd, window.data() + done, window.size() - done,
                                  start + static_cast<off_t>(done));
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
    const std::size_t lf = window.rfind('\n', end - 1);
    if (repair.add_line_end && (lf != std::string::npos || start == 0)) {
      const std::size_t from = lf == std::string::npos ? 0 : lf + 1;
      repair.last_line_at = start + static_cast<off_t>(from);
      repair.last_line = window.substr(from, end - from);
    }
  } else if (start > 0) {
    char last = 0;
    if (os::pread(fd, &last, 1, start - 1) == 1) repair.add_line_end = last != '\n';
  }
  return repair;
}

}  // namespace

void append_bytes(const std::string& path, std::string_view bytes) {
  struct stat looked;
  const std::string resolved = resolve_path(path, looked);
  append_resolved_bytes(resolved, looked, bytes);
}

void append_resolved_bytes(const std::string& resolved, const struct stat& looked,
                           std::string_view bytes, const UnendedLastLine* unended) {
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
    TailRepair repair = tail_repair(fd.get(), resolved);
    if (unended != nullptr && repair.last_line_at >= 0 && unended->torn(repair.last_line)) {
      // What an append cut short left: it goes, and the new text takes its place.
      unended->cut(repair.last_line);
      repair.cut_to = repair.last_line_at;
      repair.add_line_end = false;
    }
    if (repair.cut_to >= 0) {
      while (os::ftruncate(fd.get(), repair.cut_to) != 0) {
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
    n = os::write(fd.get(), out.data(), out.size());
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(out.size())) return;

  const int err = n < 0 ? errno : ENOSPC;
  if (n > 0) {
    // The descriptor's offset is the end of what this write put there.
    const off_t end = os::lseek(fd.get(), 0, SEEK_CUR);
    if (end >= n) (void)os::ftruncate(fd.get(), end - n);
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

}  // namespace quorvane
