// The conversion of a 2.x member file, apart from any file or screen: what the file's bytes
// are (2.x records, records of the current layout, or neither) and the member file they
// become.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/member_layout_detection.h"
#include "common/member_record.h"

namespace quorvane {

// One 2.x record: bytes 0..72 as they are, the account mode the first character of the
// 8-character field at 73, bank size -1.
RecordBytes convert_old_record(const unsigned char* old_record);

// Every whole 2.x record of the file; a trailing partial record is dropped.
std::string convert_member_file(std::string_view old_file);

// Whether the file reads better as records of the current layout than as 2.x records: a
// file already converted, which a second conversion would shift by a byte per record.
bool in_current_layout(std::string_view file);

enum class MemberFileLayout { kOld, kCurrent, kNeither };

// What a conversion of the file would do.
struct UpgradePlan {
  MemberFileLayout layout = MemberFileLayout::kOld;
  std::size_t records = 0;        // whole 2.x records converted
  std::size_t tail_bytes = 0;     // bytes after them, not converted
  bool tail_is_end_mark = false;  // the tail is one Ctrl-Z: an end mark, not a record
  std::string converted;          // the new member file (kOld only)
};

// A file is 2.x when its slot markers and account fields stand at 81-byte strides, current
// when they stand at 82; one with no slot marker at either stride is neither. The empty file
// is 2.x, of no records.
UpgradePlan plan_upgrade(std::string_view file);

// Fills `out` with the `size` bytes of the file from `offset`.
using BlockReader = std::function<void(std::uint64_t offset, std::size_t size, char* out)>;

// The same plan for a file of `size` bytes read in blocks, never held whole; `converted`
// stays empty. With `put`, the file is converted in the same pass: each block's whole 2.x
// records are handed to `put` in order as they are read, which is the new member file
// should the plan say kOld (and is to be thrown away should it not).
UpgradePlan plan_upgrade_in_blocks(std::uint64_t size, const BlockReader& read,
                                   const std::function<void(std::string_view)>& put = nullptr);

}  // namespace quorvane
