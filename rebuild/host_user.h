// The host's user file SFUSERS.DAT as REBUILD reads it: 315-byte records, a counted name and
// the security level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

class RecordFile;

constexpr std::size_t kHostUserRecordLength = 315;

struct HostUser {
  std::string name_field;     // 30 characters, blank-padded
  std::string searched_name;  // the name field without trailing blanks
  std::int16_t security_level = 0;
};

// From one whole 315-byte record.
HostUser host_user_from_record(const unsigned char* record);

// SFUSERS.DAT read a block of records at a time, so that a large host file is never held
// whole in memory.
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
