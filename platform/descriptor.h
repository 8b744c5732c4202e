// Descriptors a host hands over (the caller's line as fd:N): how each is open, and keeping
// them from the programs this one starts.
#pragma once

namespace quorvane {

enum class DescriptorAccess { kClosed, kRead, kWrite, kReadWrite };
DescriptorAccess descriptor_access(int fd);

// Marks the descriptor close-on-exec: a child gets only what it is given as its standard
// input, output and error.
void set_close_on_exec(int fd);

}  // namespace quorvane
