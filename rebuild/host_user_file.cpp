/*
 * Serves host records by number from a block buffer, reloading it when the number asked for lies
 * outside.
 */
#include "rebuild/host_user_file.h"

#include <algorithm>

#include "platform/record_file.h"

namespace quorvane {
namespace {
constexpr std::size_t kBlockRecords = 1024;
}

HostUserFile::HostUserFile(const std::string& path)
    : file_(std::make_unique<RecordFile>(path, kHostUserRecordLength)) {
  const std::uint64_t length = file_->length();
  // Only this count shows a trailing partial record: 800 bytes give about 2.54 here and 2 in
  // users_.
  record_count_ = static_cast<double>(length) / kHostUserRecordLength;
  users_ = length / kHostUserRecordLength;
}

HostUserFile::~HostUserFile() = default;

HostUser HostUserFile::user(std::uint64_t n) {
  // A reload starts at n itself, so stepping back from block 1025..2048 to 1024 reads 1024 onwards
  // again.
  if (block_first_ == 0 || n < block_first_ || n >= block_first_ + block_records_) {
    block_records_ =
        static_cast<std::size_t>(std::min<std::uint64_t>(kBlockRecords, users_ - n + 1));
    block_.resize(block_records_ * kHostUserRecordLength);
    file_->read_block(n, block_records_, block_.data());
    block_first_ = n;
  }
  return host_user_from_record(block_.data() + (n - block_first_) * kHostUserRecordLength);
}

}  // namespace quorvane
