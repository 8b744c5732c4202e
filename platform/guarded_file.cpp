#include "platform/guarded_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/account.h"
#include "platform/durable.h"
#include "platform/error.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/system_calls.h"

namespace quorvane {
namespace {

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Write rights a file of `rights` may give: only to the classes that may write that file.
bool writers_allowed(const struct stat& st, const FileRights& rights) {
  if (st.st_uid != rights.owner) return false;
  if ((st.st_mode & S_IWGRP) && (!(rights.mode & S_IWGRP) || st.st_gid != rights.group))
    return false;
  return !(st.st_mode & S_IWOTH) || (rights.mode & S_IWOTH);
}

// Opens an existing guarded file; -1 with errno ENOENT when there is none.
int open_existing(const std::string& path, int flags, const FileRights& rights) {
  const int fd = os::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return -1;
    if (errno == ELOOP) throw FatalError(path + " is a symbolic link; left alone");
    throw_errno("cannot open", path);
  }
  struct stat st;
  if (os::fstat(fd, &st) != 0) {
    const int err = errno;
    os::close(fd);
    errno = err;
    throw_errno("cannot look at", path);
  }
  std::string fault;
  if (!S_ISREG(st.st_mode))
    fault = " is not a regular file";
  else if (st.st_nlink != 1)
    fault = " has other names (hard links)";
  else if (!writers_allowed(st, rights))
    fault = " may be written by another account than the board's (mode " + octal(st.st_mode) + ")";
  if (!fault.empty()) {
    os::close(fd);
    throw FatalError(path + fault + "; left alone");
  }
  return fd;
}

int create_new(const std::string& path, int flags, const FileRights& rights) {
  const int fd = os::open(path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  // The board's owner and group, then its mode, before anything goes in.
  if (running_account() == 0) (void)os::fchown(fd, rights.owner, rights.group);
  (void)os::fchown(fd, static_cast<uid_t>(-1), rights.group);
  if (os::fchmod(fd, rights.mode & 0666) != 0) {
    const int err = errno;
    os::close(fd);
    os::unlink(path.c_str());
    errno = err;
    throw_errno("cannot set the mode of", path);
  }
  return fd;
}

void write_all(int fd, std::string_view bytes, const std::string& path) {
  if (!file_io::write_all(fd, bytes)) throw_errno("cannot write", path);
}

void sync_and_close(int fd, const std::string& path) {
  const bool ok = os::fsync(fd) == 0;
  const int err = errno;
  os::close(fd);
  if (!ok) {
    errno = err;
    throw_errno("cannot flush", path);
  }
}

}  // namespace

FileRights FileRights::of(const std::string& like) {
  struct stat st;
  if (os::stat(like.c_str(), &st) != 0) throw_errno("cannot look at", like);
  return {st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777)};
}

bool read_guarded_in_parts(const std::string& path, const FileRights& rights,
                           const std::function<void(std::string_view)>& part) {
  const int fd = open_existing(path, O_RDONLY, rights);
  if (fd < 0) return false;
  std::string buf(1 << 16, '\0');
  for (;;) {
    const ssize_t n = os::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      os::close(fd);
      errno = err;
      throw_errno("cannot read", path);
    }
    if (n == 0) break;
    try {
      part(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    } catch (...) {
      os::close(fd);
      throw;
    }
  }
  os::close(fd);
  return true;
}

std::optional<std::string> read_guarded(const std::string& path, const FileRights& rights) {
  std::string out;
  if (!read_guarded_in_parts(path, rights, [&out](std::string_view p) { out += p; }))
    return std::nullopt;
  return out;
}

void append_guarded_durably(const std::string& path, std::string_view bytes,
                            const FileRights& rights) {
  int fd = open_existing(path, O_WRONLY | O_APPEND, rights);
  bool created = false;
  if (fd < 0) {
    fd = create_new(path, O_WRONLY | O_APPEND, rights);
    created = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = open_existing(path, O_WRONLY | O_APPEND, rights);
    if (fd < 0) throw_errno("cannot create", path);
  }
  struct stat st;
  const off_t old_length = os::fstat(fd, &st) == 0 ? st.st_size : -1;
  try {
    write_all(fd, bytes, path);
  } catch (...) {
    if (old_length >= 0) (void)os::ftruncate(fd, old_length);  // no half line stays
    os::close(fd);
    throw;
  }
  sync_and_close(fd, path);
  if (created) flush_directory(directory_of(path));
}

bool create_guarded_durably_in_parts(
    const std::string& path, const FileRights& rights,
    const std::function<void(const std::function<void(std::string_view)>&)>& produce) {
  const int fd = create_new(path, O_WRONLY, rights);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw_errno("cannot create", path);
  }
  try {
    produce([fd, &path](std::string_view bytes) { write_all(fd, bytes, path); });
  } catch (...) {
    os::close(fd);
    os::unlink(path.c_str());
    throw;
  }
  sync_and_close(fd, path);
  flush_directory(directory_of(path));
  return true;
}

bool create_guarded_durably(const std::string& path, std::string_view bytes,
                            const FileRights& rights) {
  return create_guarded_durably_in_parts(
      path, rights, [bytes](const std::function<void(std::string_view)>& put) { put(bytes); });
}

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = os::getrandom(out.data() + got, count - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_errno("cannot read", "the kernel's random source");
    got += static_cast<std::size_t>(n);
  }
  return out;
}

}  // namespace quorvane
