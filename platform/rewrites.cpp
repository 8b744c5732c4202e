// Durable, atomic rewrites through a unique temporary, and the sweep of dead processes'
// temporaries.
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
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "common/derived_names.h"
#include "platform/account.h"
#include "platform/error.h"
#include "platform/file_io.h"
#include "platform/files.h"
#include "platform/machine.h"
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

// Whether this run should look through `dir` for leftover temporaries: once per run at
// most. A process killed between a temporary's creation and its rename is rare, and listing
// a directory of thousands of files costs more than the rest of a call, so a large
// directory whose names this run has not listed anyway is looked through by one run in 32.
bool sweep_due(const std::string& dir) {
  static std::mutex mutex;
  static std::set<std::string> swept;
  {
    std::lock_guard<std::mutex> hold(mutex);
    if (!swept.insert(dir).second) return false;
  }
  if (directory_names_in_hand(dir)) return true;
  constexpr off_t kSmallDirectory = 16384;  // bytes of entries: a few hundred names
  struct stat st;
  if (os::stat(dir.c_str(), &st) != 0) return false;
  if (st.st_size <= kSmallDirectory) return true;
  unsigned char draw = 0;
  if (os::getrandom(&draw, 1, GRND_NONBLOCK) != 1) return false;
  return draw % 32 == 0;
}

// Removes temporaries left in `dir` by this machine's processes that no longer exist (another
// machine's are its own to judge). Best effort.
void remove_dead_temporaries(const std::string& dir) {
  if (!sweep_due(dir)) return;
  std::vector<std::string> dead;
  list_directory(dir, [&](const std::vector<std::string>& names) {
    for (const std::string& entry : names) {
      const std::string_view owner = derived_names::temporary_owner(entry);
      if (!owner.empty() && owner_dead_here(owner)) dead.push_back(entry);
    }
  });
  for (const std::string& entry : dead) {
    const std::string path = dir + "/" + entry;
    change_directory_names(dir, "", entry, [&] { return os::unlink(path.c_str()) == 0; });
  }
}

}  // namespace

void set_rewrite_hook_for_testing(std::function<void(const std::string&)> hook) {
  rewrite_hook() = std::move(hook);
}

namespace {

void rewrite(const std::string& path, const std::function<void(const PartWriter&)>& produce,
             bool flush_name);

}  // namespace

void rewrite_file(const std::string& path, std::string_view contents) {
  rewrite_file_in_parts(path, [contents](const PartWriter& put) { put(contents); });
}

void rewrite_file_name_unflushed(const std::string& path, std::string_view contents) {
  rewrite(
      path, [contents](const PartWriter& put) { put(contents); }, false);
}

void rewrite_file_in_parts(const std::string& path,
                           const std::function<void(const PartWriter&)>& produce) {
  rewrite(path, produce, true);
}

namespace {

// The file a rewrite replaces: `target`, the name as resolved (a link's target where links are
// followed), and its status in `original`; false when there is none yet. Throws when the name
// is not to be replaced (a link or a stranger's file where those are refused, no regular file).
bool original_of(const std::string& path, std::string& target, struct stat& original) {
  target = resolve_path(path, original);
  bool have_original = false;
  // Whose the name's directory is matters only for a link or a stranger's file.
  struct stat dir_st {};
  bool strict = false, dir_known = false;
  const auto directory_strict = [&, named_in = directory_of(target)] {
    if (!dir_known) strict = strict_directory(named_in, dir_st);
    dir_known = true;
    return strict;
  };
  if (original.st_mode != 0 || os::lstat(target.c_str(), &original) == 0) {
    if (S_ISLNK(original.st_mode) && directory_strict())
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
    if (have_original && !owner_beyond_question(original.st_uid) && directory_strict()) {
      const std::string problem = owner_problem(original, dir_st);
      if (!problem.empty()) throw FatalError("cannot replace", target, problem);
    }
  }
  return have_original;
}

// Creates this process's temporary for the file `name` in `dir` (0600, O_EXCL); its path and
// name in `temp` and `temp_name`.
int create_temporary(const std::string& dir, const std::string& name, const std::string& target,
                     std::string& temp, std::string& temp_name) {
  int raw_fd = -1;
  for (int attempt = 0; attempt < 100 && raw_fd < 0; ++attempt) {
    temp_name = derived_names::temporary_file(name, process_owner(), random_hex());
    temp = dir + "/" + temp_name;
    // This run's own changes keep the directory's listed names current (platform/paths.h).
    change_directory_names(dir, temp_name, "", [&] {
      raw_fd = open_retrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
      return raw_fd >= 0;
    });
    if (raw_fd < 0 && errno != EEXIST) break;
  }
  if (raw_fd < 0) throw_errno("cannot create a temporary file for", target);
  return raw_fd;
}

void rewrite(const std::string& path, const std::function<void(const PartWriter&)>& produce,
             bool flush_name) {
  struct stat original;
  std::string target;
  const bool have_original = original_of(path, target, original);
  const std::string dir = directory_of(target);
  const std::string name = base_name(target);
  remove_dead_temporaries(dir);
  std::string temp, temp_name;
  Fd fd(create_temporary(dir, name, target, temp, temp_name));

  try {
    // Owner, group and mode before any content: nobody the original keeps out may read the
    // new contents, even for a moment.
    if (have_original) {
      // Best effort on owner and group (only root may give a file away); the mode is kept.
      if (original.st_gid != os::getegid())
        (void)os::fchown(fd.get(), static_cast<uid_t>(-1), original.st_gid);
      if (original.st_uid != running_account())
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
    if (!change_directory_names(dir, name, temp_name,
                                [&] { return os::rename(temp.c_str(), target.c_str()) == 0; }))
      throw_errno("cannot rename " + temp + " to", target);
  } catch (...) {
    change_directory_names(dir, "", temp_name, [&] { return os::unlink(temp.c_str()) == 0; });
    throw;
  }

  if (!flush_name) return;
  // From here on the new file stands: a failing flush is reported as such.
  Fd dir_fd(open_retrying(dir.c_str(), O_RDONLY | O_DIRECTORY));
  if (dir_fd.get() >= 0 && os::fsync(dir_fd.get()) != 0 && errno != EINVAL) {
    throw ReplacedButNotFlushed("cannot flush directory", dir, std::strerror(errno));
  }
}

}  // namespace

}  // namespace quorvane
