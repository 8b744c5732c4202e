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

#include "platform/account.h"
#include "platform/files.h"
#include "platform/system_calls.h"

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
      copies[i] = os::fcntl_value(wanted[i], F_DUPFD_CLOEXEC, 3);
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
  const int rc = os::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  for (int copy : copies) {
    if (copy >= 0) os::close(copy);
  }
  if (rc != 0) return -1;

  int status = 0;
  while (os::waitpid(pid, &status, 0) < 0) {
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

long process_id() { return static_cast<long>(os::getpid()); }

std::string process_account() { return account_name(running_account()); }

bool stdout_is_terminal() { return os::isatty(STDOUT_FILENO) == 1; }

}  // namespace quorvane
