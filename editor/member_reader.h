// The member file opened for reading only, so that an account that may read the board but
// not write it can still list, show, check and export it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/member_record.h"

namespace quorvane::editor {

class MemberReader {
 public:
  explicit MemberReader(const std::string& path);  // throws FatalError when it cannot be read
  ~MemberReader();
  MemberReader(const MemberReader&) = delete;
  MemberReader& operator=(const MemberReader&) = delete;

  std::uint64_t length() const;  // bytes, as the file is now
  std::uint64_t whole_records() const { return length() / kMemberRecordLength; }
  MemberRecord read(std::uint64_t n) const;  // past the end: an empty slot
  // Visits records first..last (whole records only) in large blocks; the visitor returns
  // false to stop.
  void scan(std::uint64_t first, std::uint64_t last,
            const std::function<bool(std::uint64_t, const MemberRecord&)>& visit) const;
  // The bytes past the last whole record.
  std::string trailing() const;

 private:
  std::string read_at(std::uint64_t offset, std::size_t count) const;

  std::string path_;
  int fd_ = -1;
};

}  // namespace quorvane::editor
