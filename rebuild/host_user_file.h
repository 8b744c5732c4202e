// SFUSERS.DAT read a block of records at a time, so that a large host file is never held
// whole in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/host_user.h"

namespace quorvane {

class RecordFile;

class HostUserFile {
 public:
  explicit HostUserFile(const std::string& path);  // the file exists
  ~HostUserFile();
  HostUserFile(const HostUserFile&) = delete;
  HostUserFile& operator=(const HostUserFile&) = delete;

  double record_count() const { return record_count_; }  // N: length / 315, a real number
  std::uint64_t users() const { return users_; }         // whole records
  // Host user n (from 1, at most users()); reads in order are served from one block.
  HostUser user(std::uint64_t n);

 private:
  std::unique_ptr<RecordFile> file_;
  double record_count_ = 0;
  std::uint64_t users_ = 0;
  std::uint64_t block_first_ = 0;  // first record in the block, 0 when none
  std::size_t block_records_ = 0;
  std::vector<unsigned char> block_;
};

}  // namespace quorvane
