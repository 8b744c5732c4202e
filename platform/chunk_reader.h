// A regular file read front to back in pieces, for a file too large to hold in memory at
// once (an export of a large board).
#pragma once

#include <cstddef>
#include <string>

namespace quorvane {

class ChunkReader {
 public:
  // Opens the file for reading; a FatalError when it cannot be, or is no regular file.
  explicit ChunkReader(const std::string& path);
  ~ChunkReader();
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;

  // Up to `n` bytes into `buf`; 0 at the end of the file.
  std::size_t read(char* buf, std::size_t n);

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace quorvane
