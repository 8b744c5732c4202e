#include "platform/poller.h"

#include "platform/error.h"
#include "platform/system_calls.h"

namespace quorvane {

void Poller::watch(int fd, short events) {
  if (fd < 0) return;
  if (count_ == kMost) throw FatalError("too many descriptors to wait for at once");
  fds_[count_++] = pollfd{fd, events, 0};
}

int Poller::wait(int timeout_ms) {
  for (std::size_t i = 0; i < count_; ++i) fds_[i].revents = 0;
  return os::poll(count_ == 0 ? nullptr : fds_.data(), static_cast<nfds_t>(count_), timeout_ms);
}

short Poller::events_of(int fd) const {
  // One descriptor may be watched twice (a socket line for reading and for writing).
  short events = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    if (fds_[i].fd == fd) events = static_cast<short>(events | fds_[i].revents);
  }
  return events;
}

}  // namespace quorvane
