#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "platform/files.h"

extern char** environ;

namespace quorvane {

int run_program(const std::vector<std::string>& argv, const ChildIo& io) {
  if (argv.empty() || argv[0].empty()) return -1;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // A source descriptor below 3 could be overwritten by an earlier dup2 of the child (say
  // stdout taken from 0): such sources are first copied above 2.
  const int wanted[3] = {io.stdin_fd, io.stdout_fd, io.stderr_fd};
  int source[3];
  int copies[3] = {-1, -1, -1};
  for (int i = 0; i < 3; ++i) {
    source[i] = wanted[i];
    if (wanted[i] >= 0 && wanted[i] < 3 && wanted[i] != i) {
      copies[i] = fcntl(wanted[i], F_DUPFD_CLOEXEC, 3);
      if (copies[i] >= 0) source[i] = copies[i];
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int i = 0; i < 3; ++i) {
    if (source[i] >= 0) posix_spawn_file_actions_adddup2(&actions, source[i], i);
  }
  // The child holds its standard input, output and error and nothing else, whatever this
  // process inherited or forgot to mark close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  for (int copy : copies) {
    if (copy >= 0) close(copy);
  }
  if (rc != 0) return -1;

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::string env_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : fallback;
}

// The account of `uid` as /etc/passwd names it, else the number. Read by hand: the call is
// linked statically, where the C library's account lookup would load shared libraries.
std::string account_name(unsigned uid) {
  std::string passwd;
  try {
    passwd = read_file("/etc/passwd");
  } catch (const std::exception&) {
  }
  const std::string id = std::to_string(uid);
  std::string_view rest(passwd);
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    // name:password:uid:...
    const std::size_t first = line.find(':');
    const std::size_t second = first == line.npos ? line.npos : line.find(':', first + 1);
    if (second == line.npos) continue;
    const std::size_t third = line.find(':', second + 1);
    if (first > 0 && line.substr(second + 1, third - second - 1) == id)
      return std::string(line.substr(0, first));
  }
  return id;
}

long process_id() { return static_cast<long>(getpid()); }

std::string process_account() { return account_name(geteuid()); }

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

}  // namespace quorvane
