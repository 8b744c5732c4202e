// Whether reads and writes on an open descriptor wait: the caller's line is kept
// non-blocking by its driver, while a transfer program must see it blocking.
#pragma once

namespace quorvane {

// Sets or clears non-blocking mode; false when `fd` is no open descriptor.
bool set_nonblocking(int fd, bool nonblocking = true);

// The descriptor's status flags for a scope: set blocking or not, then put back exactly as
// they were. A negative or closed descriptor is left alone.
class ScopedBlocking {
 public:
  ScopedBlocking(int fd, bool blocking);
  ~ScopedBlocking();
  ScopedBlocking(const ScopedBlocking&) = delete;
  ScopedBlocking& operator=(const ScopedBlocking&) = delete;

 private:
  int fd_;
  int flags_;
};

}  // namespace quorvane
