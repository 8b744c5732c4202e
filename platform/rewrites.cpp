// Durable, atomic rewrites through a unique temporary, and the sweep of dead processes'
// temporaries.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "common/derived_names.h"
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
using file_io::write_all;

namespace {

std::function<void(const std::string&)>& rewrite_hook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

std::string random_hex() {
  unsigned char bytes[6];
  if (os::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    timespec ts{};
    os::clock_gettime(CLOCK_MONOTONIC, &ts);
    std::uint64_t v =
        static_cast<std::uint64_t>(ts.tv_nsec) ^ (static_cast<std::uint64_t>(ts.tv_sec) << 20);
    std::memcpy(bytes, &v, sizeof bytes);
  }
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

// The pid in a temporary's name (common/derived_names.h), or 0 when `entry` is not one.
pid_t temp_owner(std::string_view entry, const std::string& name) {
  pid_t pid = 0;
  for (char c : derived_names::temporary_owner(entry, name)) pid = pid * 10 + (c - '0');
  return pid;
}

// Removes temporaries of this file left by processes that no longer exist. Best effort.
void remove_dead_temporaries(const std::string& dir, const std::string& name) {
  DIR* d = os::opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent* e = os::readdir(d)) {
    const pid_t pid = temp_owner(e->d_name, name);
    if (pid <= 0 || pid == os::getpid()) continue;
    if (os::kill(pid, 0) != 0 && errno == ESRCH) os::unlinkat(os::dirfd(d), e->d_name, 0);
  }
  os::closedir(d);
}

}  // namespace

void set_rewrite_hook_for_testing(std::function<void(const std::string&)> hook) {
  rewrite_hook() = std::move(hook);
}

void rewrite_file(const std::string& path, std::string_view contents) {
  rewrite_file_in_parts(path, [contents](const PartWriter& put) { put(contents); });
}

void rewrite_file_in_parts(const std::string& path,
                           const std::function<void(const PartWriter&)>& produce) {
  struct stat original;
  std::string target = resolve_path(path, original);
  bool have_original = false;
  struct stat dir_st {};
  const bool strict = strict_directory(directory_of(target), dir_st);
  if (original.st_mode != 0 || os::lstat(target.c_str(), &original) == 0) {
    if (S_ISLNK(original.st_mode) && strict)
      throw FatalError("cannot replace", target, kLinkNotFollowed);
    if (S_ISLNK(original.st_mode)) {
      // Rewrite what the link points to and keep the link.
      char* real = os::realpath(target.c_str(), nullptr);
      if (real != nullptr) {
        target = real;
        std::free(real);
      }
      have_original = os::stat(target.c_str(), &original) == 0;
    } else {
      have_original = true;  // the lstat of a name that is no link is its stat
    }
    if (have_original && !S_ISREG(original.st_mode)) throw_not_regular(target, original.st_mode);
    if (have_original && strict) {
      const std::string problem = owner_problem(original, dir_st);
      if (!problem.empty()) throw FatalError("cannot replace", target, problem);
    }
  }
  const std::string dir = directory_of(target);
  const std::string name = base_name(target);
  remove_dead_temporaries(dir, name);

  std::string temp;
  int raw_fd = -1;
  for (int attempt = 0; attempt < 100 && raw_fd < 0; ++attempt) {
    temp =
        dir + "/" + derived_names::temporary_file(name, std::to_string(os::getpid()), random_hex());
    raw_fd = open_retrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (raw_fd < 0 && errno != EEXIST) break;
  }
  if (raw_fd < 0) throw_errno("cannot create a temporary file for", target);
  Fd fd(raw_fd);

  try {
    // Owner, group and mode before any content: nobody the original keeps out may read the
    // new contents, even for a moment.
    if (have_original) {
      // Best effort on owner and group (only root may give a file away); the mode is kept.
      if (original.st_gid != os::getegid())
        (void)os::fchown(fd.get(), static_cast<uid_t>(-1), original.st_gid);
      if (original.st_uid != os::geteuid())
        (void)os::fchown(fd.get(), original.st_uid, static_cast<gid_t>(-1));
    }
    const mode_t mode = have_original ? original.st_mode & 07777 : 0666 & ~current_umask();
    if (os::fchmod(fd.get(), mode) != 0) throw_errno("cannot set the mode of", temp);
    if (!have_original) give_board_attributes(fd.get(), temp);
    produce([&](std::string_view part) {
      if (!write_all(fd.get(), part)) throw_errno("cannot write", temp);
    });
    if (os::fsync(fd.get()) != 0) throw_errno("cannot flush", temp);
    if (rewrite_hook()) rewrite_hook()(temp);
    if (os::rename(temp.c_str(), target.c_str()) != 0)
      throw_errno("cannot rename " + temp + " to", target);
  } catch (...) {
    os::unlink(temp.c_str());
    throw;
  }

  // From here on the new file stands: a failing flush is reported as such.
  Fd dir_fd(open_retrying(dir.c_str(), O_RDONLY | O_DIRECTORY));
  if (dir_fd.get() >= 0 && os::fsync(dir_fd.get()) != 0 && errno != EINVAL) {
    throw ReplacedButNotFlushed("cannot flush directory", dir, std::strerror(errno));
  }
}

}  // namespace quorvane
