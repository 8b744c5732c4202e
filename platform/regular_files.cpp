// Opening only regular files, and the existence checks of the list files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/account.h"
#include "platform/error.h"
#include "platform/file_io.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system_calls.h"

namespace quorvane {

using file_io::Fd;
using file_io::open_retrying;
using file_io::throw_not_regular;

unsigned current_umask() {
  const mode_t mask = os::umask(0);
  os::umask(mask);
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

namespace {

// The open itself: a missing file to be created is made with O_EXCL (an existing name is
// opened, never created through), and a file this open made gets the board's attributes.
int open_or_create(const std::string& path, int flags, unsigned mode) {
  flags |= O_NONBLOCK | O_NOCTTY;
  if ((flags & O_CREAT) == 0 || (flags & O_EXCL) != 0)
    return open_retrying(path.c_str(), flags, mode);
  for (int attempt = 0; attempt < 10; ++attempt) {
    int fd = open_retrying(path.c_str(), flags & ~O_CREAT, mode);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = open_retrying(path.c_str(), flags | O_EXCL, mode);
    if (fd >= 0) {
      give_board_attributes(fd, path);
      return fd;
    }
    if (errno != EEXIST) return -1;  // made meanwhile by another: open it
  }
  return -1;
}

}  // namespace

int open_regular_file(const std::string& path, int flags, unsigned mode, struct stat& st,
                      const struct stat& looked) {
  // In a directory of another account, no link is followed and a stranger's file is not used.
  // Whose the directory is matters only for a link or a stranger's file: it is looked at then.
  struct stat dir {};
  bool strict = false, dir_known = false;
  const auto directory_strict = [&] {
    if (!dir_known) strict = strict_directory(directory_of(path), dir);
    dir_known = true;
    return strict;
  };
  const bool may_follow = (flags & O_NOFOLLOW) == 0;
  if (S_ISLNK(looked.st_mode) && directory_strict()) flags |= O_NOFOLLOW;
  // A FIFO or a device is not even opened (opening one can block or have effects).
  if (!S_ISREG(looked.st_mode)) {
    if (os::stat(path.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) throw_not_regular(path, st.st_mode);
    } else if (errno == ENOENT && (flags & O_CREAT) == 0) {
      return -1;  // missing and not to be created: the open would say the same
    }
  }
  // A name not known to be a link is opened without following one; should it be a link after
  // all, it is opened again, following it, where the directory allows.
  const bool probe = may_follow && !S_ISLNK(looked.st_mode);
  int fd = open_or_create(path, probe ? flags | O_NOFOLLOW : flags, mode);
  if (fd < 0 && errno == ELOOP && probe && !directory_strict())
    fd = open_or_create(path, flags, mode);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP && directory_strict() && os::lstat(path.c_str(), &st) == 0 &&
        S_ISLNK(st.st_mode))
      throw FatalError("cannot use", path, kLinkNotFollowed);
    if (err == EEXIST && os::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      throw FatalError("cannot create", path,
                       "it is a symbolic link to a missing file, and no file is made through one");
    if (os::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      throw_not_regular(path, st.st_mode);
    errno = err;
    return -1;
  }
  if (os::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const mode_t m = st.st_mode;
    os::close(fd);
    throw_not_regular(path, m);
  }
  if (!owner_beyond_question(st.st_uid) && directory_strict()) {
    const std::string problem = owner_problem(st, dir);
    if (!problem.empty()) {
      os::close(fd);
      throw FatalError("cannot use", path, problem);
    }
  }
  // Back to blocking: the status flags are the ones just asked for (F_SETFL takes only them).
  (void)os::fcntl_value(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

bool path_status(const std::string& path, struct stat& st) {
  return os::stat(path.c_str(), &st) == 0;
}

bool remove_file(const std::string& path) { return os::unlink(path.c_str()) == 0; }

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
