// Exclusive locks between nodes, on a small lock file beside the shared file that is never
// replaced (a lock on a file later renamed over would protect nothing). Open-file-description
// locks, so the kernel frees them when a process dies.
//
// A lock file has the owner and group of the file it guards and gives read and write exactly
// to the classes that may write that file (its owner always): every account that may write
// the file can lock it, whichever program made the lock file, and no account that may only
// read it can hold a lock and stall the nodes. Such an account reads without the lock
// (may_write says which).
//
// The lock file's byte ranges: a FileLock holds its last byte, for a read-modify-write of the
// shared file; a RecordLock holds a record's own byte range, for a program that keeps one
// record of the file for a long time (a call keeps its member's record). The two never meet,
// so a held record slows no FileLock; a lock on every record waits for all record holders.
//
// Lock order, binding every program that holds more than one lock at a time (the call,
// REBUILD, VXLIFT, the member editor), so that no two of them wait for each other:
//   1. member records (RecordLock, one record or every record), before any FileLock;
//   2. the editor's change log (an undo holds it over the locks below);
//   3. the member file (VORNAXIL.DAT);
//   4. the old-member list (VORNAXIL.OLD), taken while the member file's lock is held;
//   5. any other shared file (the download queue, the upload removal list, the daily limits
//      table), one at a time and never while 3 or 4 is held.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

// How a FileLock waits for a lock another process holds: blocked in the kernel, the wait is
// broken every kLockWaitTick (platform/lock_wait.h) to call `check`, which may throw to end
// it (the door's carrier check throws CarrierLost); a RecordLock's wait calls the process's
// `check` (set_lock_wait) the same way;
// `on_wait` is called once, with the file's name, when the lock is still held after
// `notice`; after `limit` (when set) the wait ends with a FatalError.
struct LockWait {
  std::chrono::milliseconds notice{1000};
  std::optional<std::chrono::milliseconds> limit;
  std::function<void(const std::string& file)> on_wait;
  std::function<void()> check;
};

// How FileLock(path) waits, for the whole process (the door sets its line and console);
// LockWait{} (the default) waits quietly for ever.
void set_lock_wait(LockWait wait);

// The one-line text of a wait: "waiting for FILE (in use by another program)".
std::string lock_wait_text(const std::string& file);

class FileLock {
 public:
  // Waits, as set_lock_wait says, until the lock on the lock file of `path` (lock_path_for)
  // is held. A lock file that cannot be opened is a FatalError naming its owner and mode.
  explicit FileLock(const std::string& path);
  // As above, waiting as `wait` says.
  FileLock(const std::string& path, const LockWait& wait);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // The lock file of `path`: derived_names::lock_file of the name `path` resolves to.
  static std::string lock_path_for(const std::string& path);
  // Whether this account may write `path` (an existing file), and so may lock it; a read-only
  // command of an account that may not reads without the lock.
  static bool may_write(const std::string& path);
  // The permission bits of the lock file of a file with permission bits `guarded_mode`.
  static unsigned lock_mode_for(unsigned guarded_mode);

 private:
  int fd_ = -1;
};

class RecordLock {
 public:
  // Waits up to `wait_seconds` (without limit when negative) for record n (from 1) of
  // `record_length` bytes in the lock file of `path`; held() says whether it was got.
  RecordLock(const std::string& path, std::uint64_t n, std::uint64_t record_length,
             double wait_seconds);
  // Every record at once: waits up to `wait_seconds` until no program holds any record (a
  // program that rewrites the whole file waits so for the calls in progress).
  static RecordLock every_record(const std::string& path, double wait_seconds);
  // Records `numbers` (from 1, sorted or not) all on one descriptor, runs of neighbours as
  // one range, each waited for until `wait_seconds` from now. When one is still held by
  // another then, nothing is held and `busy` names it; otherwise `busy` is 0.
  static RecordLock records(const std::string& path, const std::vector<std::uint64_t>& numbers,
                            std::uint64_t record_length, double wait_seconds, std::uint64_t& busy);
  ~RecordLock();
  RecordLock(RecordLock&& other) noexcept;
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;
  RecordLock& operator=(RecordLock&&) = delete;

  bool held() const { return fd_ >= 0; }

 private:
  explicit RecordLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace quorvane
