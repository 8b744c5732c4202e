#include "platform/chunk_reader.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system_calls.h"

namespace quorvane {

ChunkReader::ChunkReader(const std::string& path) : path_(resolve_path(path)) {
  fd_ = open_regular_file(path_, O_RDONLY);
  if (fd_ < 0) throw_errno("cannot open", path_);
}

ChunkReader::~ChunkReader() {
  if (fd_ >= 0) os::close(fd_);
}

std::size_t ChunkReader::read(char* buf, std::size_t n) {
  for (;;) {
    const ssize_t got = os::read(fd_, buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw_errno("cannot read", path_);
  }
}

}  // namespace quorvane
