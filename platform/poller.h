// Waiting on several descriptors at once, in the style of mosh's Select: say what to watch,
// wait once, then ask what each descriptor is ready for. The one wait of the programs for a
// keyboard, a caller's line, a transfer program's pipes or plain time.
#pragma once

#include <poll.h>

#include <array>
#include <cstddef>

namespace quorvane {

class Poller {
 public:
  static constexpr short kRead = POLLIN;
  static constexpr short kWrite = POLLOUT;
  static constexpr short kHangUp = 0;  // only hang-up and errors, which are always reported

  // Adds `fd` to the next wait for `events` (kRead, kWrite, both, or kHangUp); a negative
  // descriptor is left out, so that a wait for "the line, if there is one" needs no branch.
  void watch(int fd, short events);
  // Forgets every descriptor.
  void clear() { count_ = 0; }

  // Waits up to `timeout_ms` (negative: without limit) until a watched descriptor is ready;
  // with none watched it waits the time out. As poll(2): the number ready, 0 when the time
  // ran out, -1 with errno set (EINTR: a signal came).
  int wait(int timeout_ms);

  // What the last wait found for `fd` (false for one not watched; a descriptor watched twice
  // answers for both).
  bool readable(int fd) const { return (events_of(fd) & POLLIN) != 0; }
  bool writable(int fd) const { return (events_of(fd) & POLLOUT) != 0; }
  bool hung_up(int fd) const { return (events_of(fd) & (POLLHUP | POLLERR | POLLNVAL)) != 0; }
  bool ready(int fd) const { return events_of(fd) != 0; }

 private:
  short events_of(int fd) const;

  static constexpr std::size_t kMost = 8;
  std::array<pollfd, kMost> fds_{};
  std::size_t count_ = 0;
};

}  // namespace quorvane
