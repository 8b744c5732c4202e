#include "platform/descriptors.h"

#include <fcntl.h>

namespace quorvane {

bool set_nonblocking(int fd, bool nonblocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return ::fcntl(fd, F_SETFL, nonblocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0;
}

ScopedBlocking::ScopedBlocking(int fd, bool blocking)
    : fd_(fd), flags_(fd >= 0 ? ::fcntl(fd, F_GETFL) : -1) {
  if (flags_ >= 0) ::fcntl(fd_, F_SETFL, blocking ? (flags_ & ~O_NONBLOCK) : (flags_ | O_NONBLOCK));
}

ScopedBlocking::~ScopedBlocking() {
  if (flags_ >= 0) ::fcntl(fd_, F_SETFL, flags_);
}

}  // namespace quorvane
