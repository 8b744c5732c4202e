// Exclusive locks between nodes, on a small lock file beside the shared file that is never
// replaced (a lock on a file later renamed over would protect nothing). Open-file-description
// locks, so the kernel frees them when a process dies.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace quorvane {

// How long a FileLock waits for a lock another process holds: `on_wait` is called once when
// it is still held after `notice`; after `limit` (when set) the wait ends with a FatalError.
struct LockWait {
  std::chrono::milliseconds notice{1000};
  std::optional<std::chrono::milliseconds> limit;
  std::function<void()> on_wait;
};

class FileLock {
 public:
  // Blocks until the lock on the lock file of `path` (path + ".LCK") is held.
  explicit FileLock(const std::string& path);
  // As above, waiting as `wait` says.
  FileLock(const std::string& path, const LockWait& wait);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  static std::string lock_path_for(const std::string& path);
  // Whether this account may write `path` (an existing file), and so may lock it.
  static bool may_write(const std::string& path);

 private:
  int fd_ = -1;
};

}  // namespace quorvane
