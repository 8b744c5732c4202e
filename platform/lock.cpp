#include "platform/lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <thread>

#include "platform/error.h"
#include "platform/paths.h"

namespace quorvane {

namespace {

// The FileLock's byte: the last offset a lock can name, past any record.
constexpr off_t kFileLockOffset = std::numeric_limits<off_t>::max();

int open_lock_file(const std::string& lock_path) {
  int fd;
  do {
    fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw_errno("cannot open lock file", lock_path);
  return fd;
}

struct flock range_of(off_t offset, off_t length) {
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = offset;
  range.l_len = length;
  return range;
}

// The descriptor holding bytes [offset, offset + length) of the lock file of `path`, or -1
// when another holds part of them past `wait_seconds` (negative: waits without limit).
int lock_range(const std::string& path, off_t offset, off_t length, double wait_seconds) {
  const std::string lock_path = FileLock::lock_path_for(path);
  const int fd = open_lock_file(lock_path);
  struct flock range = range_of(offset, length);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(wait_seconds);
  for (;;) {
    if (fcntl(fd, wait_seconds < 0 ? F_OFD_SETLKW : F_OFD_SETLK, &range) == 0) return fd;
    const int err = errno;
    if (err == EINTR) continue;
    const bool busy = err == EAGAIN || err == EACCES;
    if (busy && wait_seconds >= 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    close(fd);
    if (busy) return -1;
    errno = err;
    throw_errno("cannot lock", lock_path);
  }
}

}  // namespace

std::string FileLock::lock_path_for(const std::string& path) {
  // The shared file's name as it exists, so every spelling of it meets on one lock file.
  return resolve_path(resolve_path(path) + ".LCK");
}

FileLock::FileLock(const std::string& path) {
  const std::string lock_path = lock_path_for(path);
  fd_ = open_lock_file(lock_path);
  struct flock whole = range_of(kFileLockOffset, 1);
  while (fcntl(fd_, F_OFD_SETLKW, &whole) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    close(fd_);
    fd_ = -1;
    errno = err;
    throw_errno("cannot lock", lock_path);
  }
}

FileLock::~FileLock() {
  // Closing the only descriptor of the open file description releases the lock.
  if (fd_ >= 0) close(fd_);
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

RecordLock::RecordLock(RecordLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

RecordLock::~RecordLock() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace quorvane
