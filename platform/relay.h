// Running a program whose standard input and output this process relays to and from a
// caller's line, for a line the program cannot be handed as it is: a telnet socket, whose bytes
// need their commands taken out and escaping, or a pty, whose queues the program flushes as it
// ends, losing its last bytes. Through the relay's pipes they are ours to deliver.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

struct RelayedLine {
  int in_fd = -1;   // the caller's line, non-blocking while relaying (may be out_fd too)
  int out_fd = -1;  //
  // What the program gets of the caller's bytes, and the caller of the program's; none: as
  // they are. Each is called with the bytes in order, so it may carry state across calls.
  std::function<std::string(std::string_view)> from_caller;
  std::function<std::string(std::string_view)> to_caller;
};

// Runs `argv` relayed through `line`, its standard error on `err_fd` (-1: ours), waits for it
// and for everything it wrote to reach the caller (or the caller to hang up). Returns the exit
// status as run_program does.
int run_relayed(const RelayedLine& line, const std::vector<std::string>& argv, int err_fd);

}  // namespace quorvane
