#include "platform/descriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "platform/system_calls.h"

namespace quorvane {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) os::close(fd_);
  fd_ = fd;
}

bool set_nonblocking(int fd, bool nonblocking) {
  const int flags = os::fcntl_value(fd, F_GETFL, 0);
  if (flags < 0) return false;
  return os::fcntl_value(fd, F_SETFL, nonblocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) ==
         0;
}

ScopedBlocking::ScopedBlocking(int fd, bool blocking)
    : fd_(fd), flags_(fd >= 0 ? os::fcntl_value(fd, F_GETFL, 0) : -1) {
  if (flags_ >= 0)
    os::fcntl_value(fd_, F_SETFL, blocking ? (flags_ & ~O_NONBLOCK) : (flags_ | O_NONBLOCK));
}

ScopedBlocking::~ScopedBlocking() {
  if (flags_ >= 0) os::fcntl_value(fd_, F_SETFL, flags_);
}

DescriptorAccess descriptor_access(int fd) {
  const int flags = os::fcntl_value(fd, F_GETFL, 0);
  if (flags < 0) return DescriptorAccess::kClosed;
  switch (flags & O_ACCMODE) {
    case O_RDONLY:
      return DescriptorAccess::kRead;
    case O_WRONLY:
      return DescriptorAccess::kWrite;
    default:
      return DescriptorAccess::kReadWrite;
  }
}

void set_close_on_exec(int fd) {
  const int flags = os::fcntl_value(fd, F_GETFD, 0);
  if (flags >= 0) os::fcntl_value(fd, F_SETFD, flags | FD_CLOEXEC);
}

bool make_pipe(int fds[2]) { return os::pipe2(fds, O_CLOEXEC) == 0; }

int open_line_device(const std::string& path) {
  return os::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

bool is_pty(int fd) {
  char name[64];
  return os::isatty(fd) && os::ttyname_r(fd, name, sizeof name) == 0 &&
         std::string_view(name).starts_with("/dev/pts/");
}

bool same_open_file(int a, int b) {
  struct stat sa {
  }, sb{};
  if (os::fstat(a, &sa) != 0 || os::fstat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int open_null_for_writing() { return os::open("/dev/null", O_WRONLY | O_CLOEXEC); }

}  // namespace quorvane
