#include "platform/lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.h"
#include "platform/paths.h"

namespace quorvane {

std::string FileLock::lock_path_for(const std::string& path) {
  // The shared file's name as it exists, so every spelling of it meets on one lock file.
  return resolve_path(resolve_path(path) + ".LCK");
}

FileLock::FileLock(const std::string& path) {
  const std::string lock_path = lock_path_for(path);
  do {
    fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) throw_errno("cannot open lock file", lock_path);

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

FileLock::~FileLock() {
  // Closing the only descriptor of the open file description releases the lock.
  if (fd_ >= 0) close(fd_);
}

}  // namespace quorvane
