// Descriptors: how one is open, whether it waits, and keeping them from the programs this one
// starts. The caller's line is kept non-blocking by its driver, while a transfer program must
// see it blocking; a host may hand the line over as an inherited descriptor (fd:N).
#pragma once

#include <string>

namespace quorvane {

// Owns a descriptor: closed when this ends or is reset.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  // Gives the descriptor up without closing it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_;
};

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

enum class DescriptorAccess { kClosed, kRead, kWrite, kReadWrite };
DescriptorAccess descriptor_access(int fd);

// Marks the descriptor close-on-exec: a child gets only what it is given as its standard
// input, output and error.
void set_close_on_exec(int fd);

// A pipe whose both ends are close-on-exec; false (errno set) when none could be made.
bool make_pipe(int fds[2]);

// A terminal device opened for the caller's line: read and write, non-blocking, never the
// controlling terminal, close-on-exec. -1 with errno set when it cannot be opened.
int open_line_device(const std::string& path);

// Whether the descriptor is a pseudo-terminal's far end (/dev/pts/N).
bool is_pty(int fd);

// Whether two descriptors share one open file (a socket or terminal handed over twice).
bool same_open_file(int a, int b);

// /dev/null for writing, close-on-exec: where a child's messages go when they must not reach
// the caller. -1 with errno set when it cannot be opened.
int open_null_for_writing();

}  // namespace quorvane
