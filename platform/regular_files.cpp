// Opening only regular files, and the existence checks of the list files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/error.h"
#include "platform/file_io.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace quorvane {

using file_io::Fd;
using file_io::open_retrying;
using file_io::throw_not_regular;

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

}  // namespace quorvane
