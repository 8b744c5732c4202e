#include "platform/lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "common/derived_names.h"
#include "platform/account.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/lock_wait.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/system_calls.h"

namespace quorvane {

namespace {

// The FileLock's byte: the last offset a lock can name, past any record.
constexpr off_t kFileLockOffset = std::numeric_limits<off_t>::max();

LockWait& lock_wait() {
  static LockWait wait;
  return wait;
}

std::string owner_and_mode(const std::string& path) {
  struct stat st;
  if (os::stat(path.c_str(), &st) != 0) return "";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return " (owner " + account_name(st.st_uid) + ", mode " + mode + ")";
}

// Gives an existing lock file the owner, group and mode it should have, where this process
// may (root, or the lock file's owner for the group and mode). Best effort.
// `st` is the lock file's status at its open.
void mend(int fd, const struct stat& st, const struct stat* guarded, mode_t wanted) {
  const bool owner_right =
      guarded == nullptr || (st.st_uid == guarded->st_uid && st.st_gid == guarded->st_gid);
  if ((st.st_mode & 07777) == wanted && owner_right) return;
  const uid_t me = running_account();
  if (me != 0 && me != st.st_uid) return;
  if (guarded != nullptr && !owner_right) {
    (void)os::fchown(fd, static_cast<uid_t>(-1), guarded->st_gid);
    if (me == 0) (void)os::fchown(fd, guarded->st_uid, static_cast<gid_t>(-1));
  }
  (void)os::fchmod(fd, wanted);
}

// Opens (creating) the lock file; -1 with errno set when it cannot.
// `looked` is resolve_path's lstat of the lock file.
int open_lock_file(const std::string& lock_path, const struct stat& looked,
                   const struct stat* guarded, mode_t wanted) {
  // The directory stands for the shared file while there is none; it is looked at only for a
  // lock file that may be another's.
  struct stat directory {};
  bool have_directory = guarded != nullptr;
  const auto reference = [&]() -> const struct stat& {
    if (!have_directory && os::stat(directory_of(lock_path).c_str(), &directory) != 0)
      throw_errno("cannot read the status of", directory_of(lock_path));
    have_directory = true;
    return guarded != nullptr ? *guarded : directory;
  };
  // The lock file mostly exists already: it is opened first, and created only when missing.
  struct stat st;
  for (int attempt = 0; attempt < 10; ++attempt) {
    int fd = attempt == 0 ? open_regular_file(lock_path, O_RDWR | O_NOFOLLOW, 0, st, looked)
                          : open_regular_file(lock_path, O_RDWR | O_NOFOLLOW, 0, st);
    if (fd >= 0) {
      // A lock file with a second name, a stranger's, is not chowned or chmodded: mend would
      // give that other file away.
      const bool plainly_ours =
          S_ISREG(st.st_mode) && st.st_nlink == 1 && owner_beyond_question(st.st_uid);
      std::string problem;
      try {
        if (!plainly_ours) problem = planted_problem(st, reference());
      } catch (...) {
        os::close(fd);
        throw;
      }
      if (!problem.empty()) {
        os::close(fd);
        throw FatalError("cannot use lock file", lock_path, problem);
      }
      mend(fd, st, guarded, wanted);
      return fd;
    }
    if (errno != ENOENT) return -1;
    fd = open_regular_file(lock_path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      if (guarded != nullptr) {
        (void)os::fchown(fd, static_cast<uid_t>(-1), guarded->st_gid);
        (void)os::fchown(fd, guarded->st_uid, static_cast<gid_t>(-1));
      }
      (void)os::fchmod(fd, wanted);
      return fd;
    }
    if (errno != EEXIST) return -1;  // EEXIST: made meanwhile by another, open it
  }
  return -1;
}

}  // namespace

void set_lock_wait(LockWait wait) { lock_wait() = std::move(wait); }

std::string lock_wait_text(const std::string& file) {
  return "waiting for " + file + " (in use by another program)";
}

namespace {

// The lock file of the shared file `guarded` (resolved: the name as it exists, so every
// spelling of it meets on one lock file), with resolve_path's lstat of it in `looked`.
std::string lock_path_of_resolved(const std::string& guarded, struct stat& looked) {
  return resolve_path(derived_names::lock_file(guarded), looked);
}

}  // namespace

std::string FileLock::lock_path_for(const std::string& path) {
  struct stat looked;
  return lock_path_of_resolved(resolve_path(path), looked);
}

unsigned FileLock::lock_mode_for(unsigned guarded_mode) {
  unsigned mode = S_IRUSR | S_IWUSR;  // the owner may always make the file writable
  if (guarded_mode & S_IWGRP) mode |= S_IRGRP | S_IWGRP;
  if (guarded_mode & S_IWOTH) mode |= S_IROTH | S_IWOTH;
  return mode;
}

FileLock::FileLock(const std::string& path) : FileLock(path, lock_wait()) {}

namespace {

// The lock file of `path`, opened (created) with its owner, group and mode; its path in
// `lock_path`.
int open_lock_for(const std::string& path, std::string& lock_path) {
  struct stat guarded_looked, guarded, looked;
  const std::string guarded_path = resolve_path(path, guarded_looked);
  lock_path = lock_path_of_resolved(guarded_path, looked);
  // A shared file not made yet: the lock file is made as the shared file will be.
  const bool have_guarded = status_after_resolve(guarded_path, guarded_looked, guarded) ||
                            new_file_attributes(guarded_path, guarded);
  const mode_t wanted =
      FileLock::lock_mode_for(have_guarded ? guarded.st_mode : 0666 & ~current_umask());
  const int fd = open_lock_file(lock_path, looked, have_guarded ? &guarded : nullptr, wanted);
  if (fd < 0) throw_errno("cannot open lock file", lock_path + owner_and_mode(lock_path));
  return fd;
}

// Takes bytes [offset, offset + length) of the lock file open on `fd`: false when another
// holds part of them at `deadline` (waiting without limit when `wait_seconds` is negative).
// The wait blocks, and looks at the process's wait check (the caller's line) as it goes.
bool take_range(int fd, const std::string& lock_path, off_t offset, off_t length,
                double wait_seconds, std::chrono::steady_clock::time_point deadline) {
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = offset;
  range.l_len = length;
  std::optional<std::chrono::steady_clock::time_point> until;
  if (wait_seconds >= 0) until = deadline;
  LockTaken taken;
  try {
    taken = take_lock_range(fd, range, until, lock_wait().check);
  } catch (...) {
    os::close(fd);
    throw;
  }
  if (taken == LockTaken::kHeld) return true;
  if (taken == LockTaken::kTimedOut) return false;
  const int err = errno;
  os::close(fd);
  errno = err;
  throw_errno("cannot lock", lock_path);
}

std::chrono::steady_clock::time_point deadline_after(double wait_seconds) {
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
             std::chrono::duration<double>(std::max(wait_seconds, 0.0)));
}

// The descriptor holding bytes [offset, offset + length) of the lock file of `path`, or -1
// when another holds part of them past `wait_seconds` (negative: waits without limit).
int lock_range(const std::string& path, off_t offset, off_t length, double wait_seconds) {
  std::string lock_path;
  const int fd = open_lock_for(path, lock_path);
  if (take_range(fd, lock_path, offset, length, wait_seconds, deadline_after(wait_seconds)))
    return fd;
  os::close(fd);
  return -1;
}

}  // namespace

FileLock::FileLock(const std::string& path, const LockWait& wait) {
  std::string lock_path;
  fd_ = open_lock_for(path, lock_path);

  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  whole.l_start = kFileLockOffset;  // its byte, past every record's range
  whole.l_len = 1;
  const auto start = std::chrono::steady_clock::now();
  bool noticed = false;
  // Blocked in the kernel, broken at each tick to look at the line, report itself and end.
  const auto between = [&] {
    if (wait.check) wait.check();
    const auto waited = std::chrono::steady_clock::now() - start;
    if (!noticed && waited >= wait.notice) {
      noticed = true;
      if (wait.on_wait) wait.on_wait(base_name(map_dos_path(path)));
    }
    if (wait.limit && waited >= *wait.limit) throw FatalError("gave up " + lock_wait_text(path));
  };
  LockTaken taken;
  try {
    taken = take_lock_range(fd_, whole, std::nullopt, between);
  } catch (...) {
    os::close(fd_);
    fd_ = -1;
    throw;
  }
  if (taken != LockTaken::kHeld) {
    const int err = errno;
    os::close(fd_);
    fd_ = -1;
    errno = err;
    throw_errno("cannot lock", lock_path);
  }
}

bool FileLock::may_write(const std::string& path) {
  return os::faccessat(AT_FDCWD, resolve_path(path).c_str(), W_OK, AT_EACCESS) == 0;
}

FileLock::~FileLock() {
  // Closing the only descriptor of the open file description releases the lock.
  if (fd_ >= 0) os::close(fd_);
}

RecordLock::RecordLock(const std::string& path, std::uint64_t n, std::uint64_t record_length,
                       double wait_seconds) {
  const auto max = static_cast<std::uint64_t>(kFileLockOffset);
  // A record beyond what a file can hold cannot be written either: nothing to hold.
  if (n == 0 || record_length == 0 || n > max / record_length) return;
  fd_ = lock_range(path, static_cast<off_t>((n - 1) * record_length),
                   static_cast<off_t>(record_length), wait_seconds);
}

RecordLock RecordLock::every_record(const std::string& path, double wait_seconds) {
  return RecordLock(lock_range(path, 0, kFileLockOffset, wait_seconds));
}

RecordLock RecordLock::records(const std::string& path, const std::vector<std::uint64_t>& numbers,
                               std::uint64_t record_length, double wait_seconds,
                               std::uint64_t& busy) {
  busy = 0;
  const auto max = static_cast<std::uint64_t>(kFileLockOffset);
  std::vector<std::uint64_t> sorted;
  for (std::uint64_t n : numbers) {
    if (n != 0 && record_length != 0 && n <= max / record_length) sorted.push_back(n);
  }
  std::sort(sorted.begin(), sorted.end());
  std::string lock_path;
  const int fd = open_lock_for(path, lock_path);
  const auto deadline = deadline_after(wait_seconds);
  for (std::size_t i = 0; i < sorted.size();) {
    std::size_t j = i + 1;  // records i..j-1 are neighbours: one range
    while (j < sorted.size() && sorted[j] <= sorted[j - 1] + 1) ++j;
    const off_t start = static_cast<off_t>((sorted[i] - 1) * record_length);
    const off_t length = static_cast<off_t>((sorted[j - 1] - sorted[i] + 1) * record_length);
    if (!take_range(fd, lock_path, start, length, wait_seconds, deadline)) {
      // Each record of the range is tried alone, so that the refusal names the one in use.
      for (std::size_t k = i; k < j; ++k) {
        if (!take_range(fd, lock_path, static_cast<off_t>((sorted[k] - 1) * record_length),
                        static_cast<off_t>(record_length), 0, deadline)) {
          busy = sorted[k];
          break;
        }
      }
      if (busy == 0) busy = sorted[i];
      os::close(fd);
      return RecordLock(-1);
    }
    i = j;
  }
  return RecordLock(fd);
}

RecordLock::RecordLock(RecordLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

RecordLock::~RecordLock() {
  if (fd_ >= 0) os::close(fd_);
}

}  // namespace quorvane
