// Exclusive locks between nodes, on a small lock file beside the shared file that is never
// replaced (a lock on a file later renamed over would protect nothing). Open-file-description
// locks, so the kernel frees them when a process dies.
#pragma once

#include <string>

namespace quorvane {

class FileLock {
 public:
  // Blocks until the lock on the lock file of `path` (path + ".LCK") is held.
  explicit FileLock(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  static std::string lock_path_for(const std::string& path);

 private:
  int fd_ = -1;
};

}  // namespace quorvane
