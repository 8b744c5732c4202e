#include "platform/access_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system_calls.h"

namespace quorvane {

namespace {

std::string reason(int error) { return std::strerror(error); }

}  // namespace

std::string read_problem(const std::string& path) {
  struct stat st {};
  if (os::stat(path.c_str(), &st) != 0) return errno == ENOENT ? "missing" : reason(errno);
  if (!S_ISREG(st.st_mode)) return non_regular_reason(st.st_mode);
  if (os::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) return reason(errno);
  return "";
}

std::string directory_write_problem(const std::string& dir) {
  struct stat st {};
  if (os::stat(dir.c_str(), &st) != 0)
    return "directory " + dir + ": " + (errno == ENOENT ? std::string("missing") : reason(errno));
  if (!S_ISDIR(st.st_mode)) return dir + " is not a directory";
  if (os::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return "directory " + dir + ": " + reason(errno);
  return "";
}

std::string write_problem(const std::string& path) {
  const struct stat not_looked {};
  return WriteChecks().problem(path, not_looked);
}

std::string WriteChecks::problem(const std::string& path, const struct stat& looked) {
  struct stat st;
  if (status_after_resolve(path, looked, st)) {
    if (!S_ISREG(st.st_mode)) return non_regular_reason(st.st_mode);
    if (os::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) != 0) {
      const int error = errno;
      if (error == EACCES && (st.st_mode & 0222) == 0) return "read-only";
      return reason(error);
    }
  } else if (errno != ENOENT) {
    return reason(errno);
  }
  const std::string dir = directory_of(path);
  auto it = directories_.find(dir);
  if (it == directories_.end()) it = directories_.emplace(dir, directory_write_problem(dir)).first;
  return it->second;
}

std::string find_program(const std::string& name) {
  if (name.empty()) return "";
  auto runnable = [](const std::string& p) {
    struct stat st {};
    return os::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           os::faccessat(AT_FDCWD, p.c_str(), X_OK, AT_EACCESS) == 0;
  };
  if (name.find('/') != std::string::npos) return runnable(name) ? name : "";
  const char* path_env = std::getenv("PATH");
  const std::string dirs = path_env != nullptr ? path_env : "/bin:/usr/bin";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = dirs.find(':', start);
    std::string dir =
        dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    if (runnable(candidate)) return candidate;
    if (end == std::string::npos) return "";
    start = end + 1;
  }
}

}  // namespace quorvane
