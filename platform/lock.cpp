#include "platform/lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/error.h"
#include "platform/paths.h"

namespace quorvane {

namespace {

// The lock file, opened (and created when missing) for the lock.
int open_lock_file(const std::string& lock_path) {
  int fd;
  do {
    fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw_errno("cannot open lock file", lock_path);
  return fd;
}

}  // namespace

std::string FileLock::lock_path_for(const std::string& path) {
  // The shared file's name as it exists, so every spelling of it meets on one lock file.
  return resolve_path(resolve_path(path) + ".LCK");
}

FileLock::FileLock(const std::string& path) {
  const std::string lock_path = lock_path_for(path);
  fd_ = open_lock_file(lock_path);

  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  whole.l_start = 0;
  whole.l_len = 0;
  while (fcntl(fd_, F_OFD_SETLKW, &whole) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    close(fd_);
    fd_ = -1;
    errno = err;
    throw_errno("cannot lock", lock_path);
  }
}

FileLock::FileLock(const std::string& path, const LockWait& wait) {
  const std::string lock_path = lock_path_for(path);
  fd_ = open_lock_file(lock_path);

  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  const auto start = std::chrono::steady_clock::now();
  bool noticed = false;
  // Polled, so that the wait can report itself and end; a sysop's command, not a call.
  while (fcntl(fd_, F_OFD_SETLK, &whole) != 0) {
    const int err = errno;
    if (err != EINTR && err != EAGAIN && err != EACCES) {
      close(fd_);
      fd_ = -1;
      errno = err;
      throw_errno("cannot lock", lock_path);
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    if (!noticed && waited >= wait.notice) {
      noticed = true;
      if (wait.on_wait) wait.on_wait();
    }
    if (wait.limit && waited >= *wait.limit) {
      close(fd_);
      fd_ = -1;
      throw FatalError("gave up waiting for " + path + " (in use by another program)");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool FileLock::may_write(const std::string& path) {
  return access(resolve_path(path).c_str(), W_OK) == 0;
}

FileLock::~FileLock() {
  // Closing the only descriptor of the open file description releases the lock.
  if (fd_ >= 0) close(fd_);
}

}  // namespace quorvane
