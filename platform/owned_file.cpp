#include "platform/owned_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/durable.h"
#include "platform/error.h"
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
  while (!bytes.empty()) {
    const ssize_t n = os::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw_errno("cannot write", path);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string in_directory(const std::string& dir, const std::string& name) {
  return dir == "." ? name : dir + "/" + name;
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
  const int fd = os::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw_errno("cannot create", temporary);
  try {
    if (!try_lock(fd)) throw_errno("cannot lock", temporary);
    if (have_original) {
      // Best effort on owner and group (only root may give a file away); the mode is kept.
      if (original.st_gid != os::getegid())
        (void)os::fchown(fd, static_cast<uid_t>(-1), original.st_gid);
      if (original.st_uid != os::geteuid())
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

void OwnedFile::rename_to(const std::string& new_path) {
  if (fd_ < 0) return;
  if (os::rename(path_.c_str(), new_path.c_str()) != 0)
    throw_errno("cannot rename " + path_ + " to", new_path);
  path_ = new_path;
  flush_directory(directory_of(path_));
}

void OwnedFile::remove() {
  if (fd_ < 0) return;
  if (os::unlink(path_.c_str()) != 0 && errno != ENOENT) throw_errno("cannot delete", path_);
  flush_directory(directory_of(path_));
  os::close(fd_);
  fd_ = -1;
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

std::vector<std::string> file_names_with_prefix(const std::string& dir, const std::string& prefix) {
  DIR* d = os::opendir(dir.c_str());
  if (d == nullptr) throw_errno("cannot read directory", dir);
  std::vector<std::string> names;
  while (const dirent* e = os::readdir(d)) {
    const std::string name = e->d_name;
    if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
  }
  os::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> names_with_prefix(const std::vector<std::string>& names,
                                           const std::string& prefix) {
  std::vector<std::string> with;
  for (const std::string& name : names) {
    if (name.compare(0, prefix.size(), prefix) == 0) with.push_back(name);
  }
  return with;
}

std::vector<std::unique_ptr<OwnedFile>> claim_abandoned_files(
    const std::string& dir, const std::vector<std::string>& names) {
  std::vector<std::unique_ptr<OwnedFile>> claimed;
  for (const std::string& name : names) {
    auto file = std::make_unique<OwnedFile>(in_directory(dir, name));
    // A write lock needs write access; a file gone meanwhile is no longer anybody's.
    const int fd = os::open(file->path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    if (!try_lock(fd)) {  // its owner is alive
      os::close(fd);
      continue;
    }
    file->fd_ = fd;
    claimed.push_back(std::move(file));
  }
  return claimed;
}

std::uint64_t inode_number(const std::string& path) {
  struct stat st {};
  if (os::stat(path.c_str(), &st) != 0) throw_errno("cannot read the status of", path);
  return static_cast<std::uint64_t>(st.st_ino);
}

InodeKeeper::InodeKeeper(const std::string& path, std::string keeper) : keeper_(std::move(keeper)) {
  if (os::link(path.c_str(), keeper_.c_str()) != 0)
    throw_errno("cannot make a second name for " + path + ":", keeper_);
  struct stat st {};
  if (os::stat(keeper_.c_str(), &st) != 0) {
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

void remove_abandoned_keepers(const std::string& dir, const std::vector<std::string>& names,
                              const std::string& prefix,
                              const std::vector<std::uint64_t>& still_named) {
  for (const std::string& name : names) {
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    pid_t pid = 0;
    for (std::size_t i = prefix.size(); i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i)
      pid = pid * 10 + (name[i] - '0');
    if (pid <= 0 || pid == os::getpid() || os::kill(pid, 0) == 0 || errno != ESRCH) continue;
    const std::string path = in_directory(dir, name);
    struct stat st {};
    if (os::lstat(path.c_str(), &st) != 0) continue;
    if (std::find(still_named.begin(), still_named.end(), static_cast<std::uint64_t>(st.st_ino)) !=
        still_named.end())
      continue;
    os::unlink(path.c_str());
  }
}

}  // namespace quorvane
