// Exclusive locks between nodes, on a small lock file beside the shared file that is never
// replaced (a lock on a file later renamed over would protect nothing). Open-file-description
// locks, so the kernel frees them when a process dies.
//
// A lock file has the owner and group of the file it guards and gives read and write exactly
// to the classes that may write that file (its owner always): every account that may write
// the file can lock it, whichever program made the lock file, and no account that may only
// read it can hold a lock and stall the nodes.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace quorvane {

// How a lock wait behaves while another program holds the lock; one setting per process
// (the door sets its line's carrier check and its console).
struct LockWait {
  // Called every few milliseconds while waiting; may throw (CarrierLost) to end the wait.
  std::function<void()> check;
  // Called once, after `notice_after`, with what the wait is for.
  std::function<void(const std::string& text)> notice;
  std::chrono::milliseconds notice_after{3000};
};
void set_lock_wait(LockWait wait);  // LockWait{} waits quietly for ever

enum class LockUse {
  kWrite,  // an exclusive lock
  kRead,   // a shared lock; none at all when this account may not write the file
};

class FileLock {
 public:
  // Waits until the lock on the lock file of `path` (path + ".LCK") is held. A lock file
  // that cannot be opened is a FatalError naming its owner and mode (for kRead: no lock).
  explicit FileLock(const std::string& path, LockUse use = LockUse::kWrite);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // False for a read by an account that may not write the file: it reads without the lock.
  bool held() const { return fd_ >= 0; }

  static std::string lock_path_for(const std::string& path);
  // The permission bits of the lock file of a file with permission bits `guarded_mode`.
  static unsigned lock_mode_for(unsigned guarded_mode);

 private:
  int fd_ = -1;
};

}  // namespace quorvane
