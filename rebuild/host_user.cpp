/*
 * Decodes a fixed-length host record into a padded name, its trimmed form for searching and a
 * signed level, and serves records by number from a block buffer. The constructor derives the
 * record counts from the file length, and user() relies on them to size each block it loads.
 */
#include "rebuild/host_user.h"

#include <algorithm>

#include "common/member_record.h"
#include "common/text.h"
#include "platform/record_file.h"

namespace quorvane {

HostUser host_user_from_record(const unsigned char* record) {
  constexpr std::size_t kLevelOffset = 114;
  // The count byte can exceed the field, so it is capped before that many characters are copied.
  const std::size_t used = std::min<std::size_t>(record[0], kMemberNameWidth);
  HostUser user;
  user.name_field =
      fixed_field(std::string(reinterpret_cast<const char*>(record + 1), used), kMemberNameWidth);
  user.searched_name = trim_right(user.name_field);
  // Low byte first: 0x2C 0x01 gives 300, and 0xFF 0xFF gives -1.
  user.security_level = static_cast<std::int16_t>(
      static_cast<std::uint16_t>(record[kLevelOffset] | (record[kLevelOffset + 1] << 8)));
  return user;
}

namespace {
constexpr std::size_t kBlockRecords = 1024;
}

HostUserFile::HostUserFile(const std::string& path)
    : file_(std::make_unique<RecordFile>(path, kHostUserRecordLength)) {
  const std::uint64_t length = file_->length();
  record_count_ = static_cast<double>(length) / kHostUserRecordLength;
  users_ = length / kHostUserRecordLength;
}

HostUserFile::~HostUserFile() = default;

HostUser HostUserFile::user(std::uint64_t n) {
  if (block_first_ == 0 || n < block_first_ || n >= block_first_ + block_records_) {
    // The last block is shorter: with 1500 users, n = 1025 loads 476 records.
    block_records_ =
        static_cast<std::size_t>(std::min<std::uint64_t>(kBlockRecords, users_ - n + 1));
    block_.resize(block_records_ * kHostUserRecordLength);
    file_->read_block(n, block_records_, block_.data());
    block_first_ = n;
  }
  return host_user_from_record(block_.data() + (n - block_first_) * kHostUserRecordLength);
}

}  // namespace quorvane
