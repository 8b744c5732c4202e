#include "platform/owned_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/account.h"
#include "platform/durable.h"
#include "platform/error.h"
#include "platform/file_io.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system_calls.h"

namespace quorvane {

namespace {

// Takes the descriptor's exclusive lock without waiting; false when another holds it.
bool try_lock(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  return os::fcntl_lock(fd, F_OFD_SETLK, &fl) == 0;
}

void write_all(int fd, std::string_view bytes, const std::string& path) {
  if (!file_io::write_all(fd, bytes)) throw_errno("cannot write", path);
}

// Whether an account that may write the list made a file of this owner and group.
bool written_by_a_writer(const struct stat& file, const struct stat& list) {
  return file.st_uid == list.st_uid || file.st_uid == running_account() ||
         ((list.st_mode & S_IWGRP) != 0 && file.st_gid == list.st_gid) ||
         (list.st_mode & S_IWOTH) != 0;
}

std::string left_alone(const std::string& path, const std::string& why) {
  return "left alone: " + path + " (" + why + ")";
}

}  // namespace

OwnedFile::OwnedFile(std::string path) : path_(std::move(path)) {}

OwnedFile::~OwnedFile() {
  if (fd_ >= 0) os::close(fd_);
}

void OwnedFile::replace(std::string_view contents, const std::string& temporary,
                        const std::string& like) {
  struct stat original {};
  const bool have_original = os::stat(like.c_str(), &original) == 0;
  const int fd =
      os::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw_errno("cannot create", temporary);
  try {
    if (!try_lock(fd)) throw_errno("cannot lock", temporary);
    if (have_original) {
      // Best effort on owner and group (only root may give a file away); the mode is kept.
      if (original.st_gid != os::getegid())
        (void)os::fchown(fd, static_cast<uid_t>(-1), original.st_gid);
      if (original.st_uid != running_account())
        (void)os::fchown(fd, original.st_uid, static_cast<gid_t>(-1));
      if (os::fchmod(fd, original.st_mode & 07777) != 0)
        throw_errno("cannot set the mode of", temporary);
    }
    write_all(fd, contents, temporary);
    if (os::fsync(fd) != 0) throw_errno("cannot flush", temporary);
    if (os::rename(temporary.c_str(), path_.c_str()) != 0)
      throw_errno("cannot rename " + temporary + " to", path_);
    flush_directory(directory_of(path_));
  } catch (...) {
    os::unlink(temporary.c_str());
    os::close(fd);
    throw;
  }
  if (fd_ >= 0) os::close(fd_);
  fd_ = fd;
}

void OwnedFile::remove() {
  if (fd_ < 0) return;
  if (os::unlink(path_.c_str()) != 0 && errno != ENOENT) throw_errno("cannot delete", path_);
  flush_directory(directory_of(path_));
  os::close(fd_);
  fd_ = -1;
}

bool OwnedFile::held_by_another() const {
  if (fd_ < 0) return false;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  return os::fcntl_lock(fd_, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

std::string OwnedFile::contents() const {
  std::string text;
  if (fd_ < 0) return text;
  char buf[8192];
  for (off_t at = 0;;) {
    const ssize_t n = os::pread(fd_, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_errno("cannot read", path_);
    if (n == 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
}

namespace {

// Opens `path` with `access` as a file one of `list`'s writers made, or says in `claim` why
// not (absent, or refused untouched).
int open_beside(const std::string& path, const std::string& list, int access, Claim& claim) {
  const int fd = os::open(path.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return -1;
    claim.state = Claim::State::kRefused;
    claim.refusal = left_alone(path, errno == ELOOP ? "a symbolic link" : std::strerror(errno));
    return -1;
  }
  struct stat st {
  }, list_st{};
  std::string why;
  if (os::fstat(fd, &st) != 0 || os::stat(list.c_str(), &list_st) != 0) {
    why = std::strerror(errno);
  } else if (S_ISREG(st.st_mode) && st.st_nlink == 0) {
    os::close(fd);  // removed by its owner since the open: gone, as a missing name is
    return -1;
  } else if (!S_ISREG(st.st_mode)) {
    why = non_regular_reason(st.st_mode);
  } else if (st.st_nlink != 1) {
    why = "it has " + std::to_string(st.st_nlink) + " names";
  } else if (!written_by_a_writer(st, list_st)) {
    why = "owned by account " + std::to_string(st.st_uid) + ", who may not write " + list;
  }
  if (why.empty()) return fd;
  os::close(fd);
  claim.state = Claim::State::kRefused;
  claim.refusal = left_alone(path, why);
  return -1;
}

}  // namespace

Claim claim_abandoned_file(const std::string& path, const std::string& list) {
  Claim claim;
  // A write lock needs write access; a file gone meanwhile is no longer anybody's.
  const int fd = open_beside(path, list, O_RDWR, claim);
  if (fd < 0) return claim;
  if (!try_lock(fd)) {  // its owner is alive
    os::close(fd);
    claim.state = Claim::State::kHeld;
    return claim;
  }
  claim.state = Claim::State::kClaimed;
  claim.file = std::make_unique<OwnedFile>(path);
  claim.file->fd_ = fd;
  return claim;
}

Claim open_file_beside(const std::string& path, const std::string& list) {
  Claim claim;
  const int fd = open_beside(path, list, O_RDONLY, claim);
  if (fd < 0) return claim;
  claim.state = Claim::State::kClaimed;
  claim.file = std::make_unique<OwnedFile>(path);
  claim.file->fd_ = fd;
  return claim;
}

bool remove_name(const std::string& path) {
  if (os::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return false;
    throw_errno("cannot delete", path);
  }
  flush_directory(directory_of(path));
  return true;
}

std::uint64_t inode_number(const std::string& path) {
  struct stat st {};
  if (os::stat(path.c_str(), &st) != 0) throw_errno("cannot read the status of", path);
  return static_cast<std::uint64_t>(st.st_ino);
}

InodeKeeper::InodeKeeper(const std::string& path, std::string keeper) : keeper_(std::move(keeper)) {
  os::unlink(keeper_.c_str());  // an earlier holder's, no longer relied on
  if (os::link(path.c_str(), keeper_.c_str()) != 0)
    throw_errno("cannot make a second name for " + path + ":", keeper_);
  struct stat st {};
  if (os::lstat(keeper_.c_str(), &st) != 0) {
    const int err = errno;
    os::unlink(keeper_.c_str());
    errno = err;
    throw_errno("cannot read the status of", keeper_);
  }
  number_ = static_cast<std::uint64_t>(st.st_ino);
}

InodeKeeper::~InodeKeeper() {
  if (!keeper_.empty()) os::unlink(keeper_.c_str());
}

}  // namespace quorvane
