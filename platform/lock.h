// Exclusive locks between nodes, on a small lock file beside the shared file that is never
// replaced (a lock on a file later renamed over would protect nothing). Open-file-description
// locks, so the kernel frees them when a process dies.
//
// The lock file's byte ranges: a FileLock holds its last byte, for a read-modify-write of the
// shared file; a RecordLock holds a record's own byte range, for a program that keeps one
// record of the file for a long time (a call keeps its member's record). The two never meet,
// so a held record slows no FileLock; a lock on every record waits for all record holders.
#pragma once

#include <cstdint>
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

class RecordLock {
 public:
  // Waits up to `wait_seconds` (without limit when negative) for record n (from 1) of
  // `record_length` bytes in the lock file of `path`; held() says whether it was got.
  RecordLock(const std::string& path, std::uint64_t n, std::uint64_t record_length,
             double wait_seconds);
  // Every record at once: waits up to `wait_seconds` until no program holds any record.
  static RecordLock every_record(const std::string& path, double wait_seconds);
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
