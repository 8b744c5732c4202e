#include "common/member_layout_detection.h"

#include <sys/stat.h>

#include <cmath>

#include "common/member_record.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace quorvane {

namespace {

constexpr std::size_t kOldAccountWidth = 8;  // the 2.x account mode field
constexpr double kNoBank = -1;
constexpr double kLargestBank = 1e15;  // kilobytes: far beyond any disk

bool marker_at(std::string_view file, std::size_t at) {
  if (at + 2 > file.size()) return false;
  const char first = file[at];
  return (first == '9' || first == '0') && file[at + 1] == first;  // "99" or "00"
}

StrideEvidence count_at_stride(std::string_view file, std::size_t stride) {
  StrideEvidence c;
  for (std::size_t at = 0; at + member_field::kSlotMarker + 2 <= file.size(); at += stride) {
    if (!marker_at(file, at + member_field::kSlotMarker)) continue;
    ++c.markers;
    if (at + stride > file.size()) continue;
    const auto* rec = reinterpret_cast<const unsigned char*>(file.data() + at);
    bool fits = true;
    if (stride == kOldMemberRecordLength) {
      for (std::size_t i = 1; i < kOldAccountWidth && fits; ++i)
        fits = rec[member_field::kAccountMode + i] >= 0x20;
    } else {
      const double bank = stored_bank_size(rec);
      fits = bank == kNoBank || (bank >= 0 && bank < kLargestBank && bank == std::floor(bank));
    }
    c.fitting += fits;
  }
  return c;
}

}  // namespace

bool is_2x_member_file_length(std::uint64_t length) {
  return length % kOldMemberRecordLength == 0 && length % kMemberRecordLength != 0;
}

bool is_2x_member_file_with_end_mark(std::uint64_t length, unsigned char last_byte) {
  return last_byte == kEndOfFileMark && length > 1 && is_2x_member_file_length(length - 1) &&
         length % kMemberRecordLength != 0;
}

void LayoutEvidence::add(std::string_view bytes) {
  const StrideEvidence o = count_at_stride(bytes, kOldMemberRecordLength);
  const StrideEvidence c = count_at_stride(bytes, kMemberRecordLength);
  old_stride.markers += o.markers;
  old_stride.fitting += o.fitting;
  current_stride.markers += c.markers;
  current_stride.fitting += c.fitting;
}

MemberLayout member_file_layout(std::uint64_t length, unsigned char last_byte,
                                const LayoutEvidence* evidence) {
  if (is_2x_member_file_length(length) || is_2x_member_file_with_end_mark(length, last_byte))
    return MemberLayout::kOld;
  if (length == 0 || evidence == nullptr) return MemberLayout::kCurrent;
  const StrideEvidence& o = evidence->old_stride;
  const StrideEvidence& c = evidence->current_stride;
  if (o.markers == 0 && c.markers == 0) return MemberLayout::kNeither;
  const std::size_t old_score = o.markers + o.fitting;
  const std::size_t new_score = c.markers + c.fitting;
  if (new_score != old_score)
    return new_score > old_score ? MemberLayout::kCurrent : MemberLayout::kOld;
  // No evidence either way: the length decides.
  return length % kMemberRecordLength == 0 && length % kOldMemberRecordLength != 0
             ? MemberLayout::kCurrent
             : MemberLayout::kOld;
}

std::optional<std::string> old_member_file_refusal(const std::string& path) {
  struct stat looked, st;
  const std::string resolved = resolve_path(path, looked);
  if (!status_after_resolve(resolved, looked, st) || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto length = static_cast<std::uint64_t>(st.st_size);
  unsigned char last = 0;
  // The last byte matters only to a length one past whole 2.x records.
  if (length % kOldMemberRecordLength == 1 && length > 1) {
    try {
      const std::string tail = read_file_range(resolved, length - 1, 1);
      if (tail.size() == 1) last = static_cast<unsigned char>(tail[0]);
    } catch (const FatalError&) {
      // Unreadable: not refused here; the step that reads the file says why.
    }
  }
  if (member_file_layout(length, last) != MemberLayout::kOld) return std::nullopt;
  return resolved +
         " is a 2.x member file (81-byte records): run vxlift first; nothing was changed";
}

}  // namespace quorvane
