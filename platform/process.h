// Running an external program from an argument vector, never through a shell.
#pragma once

#include <string>
#include <vector>

namespace quorvane {

struct ChildIo {
  int stdin_fd = -1;   // -1: inherit
  int stdout_fd = -1;  // -1: inherit
  int stderr_fd = -1;  // -1: inherit
};

// Starts argv[0] found on PATH with the given descriptors (and no other: every descriptor
// above 2 is closed in the child) and waits for it.
// Returns its exit status (128 + signal when killed); -1 when it could not be started.
int run_program(const std::vector<std::string>& argv, const ChildIo& io = {});

// The environment variable, or the fallback when it is not set.
std::string env_or(const char* name, const std::string& fallback);

}  // namespace quorvane

namespace quorvane {

// This process's id, and the name of the account it runs as (the number when /etc/passwd
// has none).
long process_id();
std::string process_account();

// Whether standard output is a terminal.
bool stdout_is_terminal();

}  // namespace quorvane
