/*
 * Reads how a descriptor is open from its status flags and marks it close-on-exec; a failed fcntl
 * reads as closed in the first and is ignored in the second.
 */
#include "platform/descriptor.h"

#include <fcntl.h>

namespace quorvane {

DescriptorAccess descriptor_access(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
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
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace quorvane
