// The member file as REBUILD re-creates it, held in memory: the records as they stand at
// each moment of the run, an index of the "99" records of the searched range by trimmed
// name, and the records already aligned, so that a record about to be overwritten or
// trimmed can be kept when it stands nowhere else.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/member_record.h"

namespace quorvane {

std::string record_name(const RecordBytes& r);          // the 30-byte field
std::string record_trimmed_name(const RecordBytes& r);  // without trailing blanks
bool record_holds_member(const RecordBytes& r);         // slot marker "99"

class MemberImage {
 public:
  // A record that would be lost: a "99" record overwritten or trimmed with no byte-identical
  // copy among the aligned positions.
  using KeepHook = std::function<void(const RecordBytes&)>;

  // From the member file's bytes; the searched range is its whole records. A trailing
  // partial record reads as its bytes followed by zeros.
  MemberImage(std::string_view file_bytes, KeepHook keep);

  std::uint64_t searched_records() const { return searched_; }
  // Record n (from 1) as it stands; past the end, zero bytes (no member).
  RecordBytes read(std::uint64_t n) const;
  // The lowest position of the searched range holding a "99" record of this trimmed name,
  // 0 when there is none.
  std::uint64_t first_member_named(const std::string& trimmed_name) const;
  // Writes record n; n is at most one past the last record.
  void write(std::uint64_t n, const RecordBytes& r);
  // Position n holds its final record: it counts among the aligned positions from now on.
  void aligned(std::uint64_t n);
  // The file of records 1..count; records past count are handed to the keep hook first.
  std::string contents(std::uint64_t count);
  std::uint64_t records() const { return records_.size(); }

 private:
  static std::string bytes_key(const RecordBytes& r);

  std::vector<RecordBytes> records_;
  std::uint64_t searched_ = 0;
  std::unordered_map<std::string, std::set<std::uint64_t>> by_name_;
  std::unordered_set<std::string> aligned_;
  KeepHook keep_;
};

}  // namespace quorvane
