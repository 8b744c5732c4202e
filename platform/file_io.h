// What the file functions of platform/files.h share: a descriptor closed at the end of its
// scope, an open that retries after a signal, a write that finishes, and the refusal of a
// name that is no regular file.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/descriptors.h"

namespace quorvane::file_io {

constexpr char kCtrlZ = 26;

// A line end or the end-of-file mark, which the readers drop at a text's end.
inline bool is_trailer(char c) { return c == '\r' || c == '\n' || c == kCtrlZ; }

using Fd = UniqueFd;

// open(2) with O_CLOEXEC added, again after EINTR.
int open_retrying(const char* path, int flags, mode_t mode = 0);

// The FatalError for `path`, which is no regular file (its st_mode `mode`).
[[noreturn]] void throw_not_regular(const std::string& path, mode_t mode);

// Writes everything, continuing after short writes; false with errno set on failure.
bool write_all(int fd, std::string_view bytes);

}  // namespace quorvane::file_io
