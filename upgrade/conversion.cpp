#include "upgrade/conversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorvane {
namespace {

// The 2.x record holds the current record's fields up to the account mode at the same
// offsets; its account mode field is 8 characters wide and no bank size follows.
constexpr std::size_t kOldSharedBytes = member_field::kAccountMode + 1;
constexpr std::size_t kOldAccountWidth = 8;
constexpr double kNoBank = -1;
constexpr double kLargestBank = 1e15;  // kilobytes: far beyond any disk

bool marker_at(std::string_view file, std::size_t at) {
  if (at + 2 > file.size()) return false;
  const char first = file[at];
  return (first == '9' || first == '0') && file[at + 1] == first;  // "99" or "00"
}

// What the file looks like read at one stride, found in one pass over it.
struct StrideCount {
  std::size_t markers = 0;  // slot markers where the stride puts them
  // Whole records at this stride whose marker and the field after the account mode look
  // like that layout's: 2.x, the rest of an 8-character text; current, a bank size that is
  // -1 or a whole number of kilobytes a disk could hold.
  std::size_t fitting = 0;
};

StrideCount count_at_stride(std::string_view file, std::size_t stride) {
  StrideCount c;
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

bool current_layout_wins(std::uint64_t size, const StrideCount& old_layout,
                         const StrideCount& current) {
  const std::size_t old_score = old_layout.markers + old_layout.fitting;
  const std::size_t new_score = current.markers + current.fitting;
  if (new_score != old_score) return new_score > old_score;
  // No evidence either way: the length decides.
  return size != 0 && size % kMemberRecordLength == 0 && size % kOldMemberRecordLength != 0;
}

}  // namespace

RecordBytes convert_old_record(const unsigned char* old_record) {
  // The shared bytes are copied as they are; the bank size after them is the codec's
  // encoding of no bank, made once.
  static const RecordBytes no_bank = [] {
    MemberRecord r;
    r.bank_size = kNoBank;
    return encode_record(r);
  }();
  RecordBytes converted = no_bank;
  std::memcpy(converted.data(), old_record, kOldSharedBytes);
  return converted;
}

std::string convert_member_file(std::string_view old_file) {
  const std::size_t count = old_file.size() / kOldMemberRecordLength;
  std::string out;
  out.reserve(count * kMemberRecordLength);
  for (std::size_t i = 0; i < count; ++i) {
    const RecordBytes r = convert_old_record(
        reinterpret_cast<const unsigned char*>(old_file.data()) + i * kOldMemberRecordLength);
    out.append(reinterpret_cast<const char*>(r.data()), r.size());
  }
  return out;
}

bool in_current_layout(std::string_view file) {
  return current_layout_wins(file.size(), count_at_stride(file, kOldMemberRecordLength),
                             count_at_stride(file, kMemberRecordLength));
}

namespace {

// The plan without the converted file, from each stride's counts, the file's size and its
// last byte.
UpgradePlan plan_from(const StrideCount& old_layout, const StrideCount& current, std::uint64_t size,
                      unsigned char last) {
  UpgradePlan plan;
  if (size != 0 && old_layout.markers == 0 && current.markers == 0) {
    plan.layout = MemberFileLayout::kNeither;
    return plan;
  }
  if (current_layout_wins(size, old_layout, current)) {
    plan.layout = MemberFileLayout::kCurrent;
    return plan;
  }
  plan.records = static_cast<std::size_t>(size / kOldMemberRecordLength);
  plan.tail_bytes = static_cast<std::size_t>(size % kOldMemberRecordLength);
  plan.tail_is_end_mark = plan.tail_bytes == 1 && last == kEndOfFileMark;
  return plan;
}

// Blocks of whole records at both strides, so that no record of either layout straddles two.
constexpr std::size_t kDetectionBlock = kOldMemberRecordLength * kMemberRecordLength * 20;

}  // namespace

UpgradePlan plan_upgrade(std::string_view file) {
  UpgradePlan plan = plan_from(count_at_stride(file, kOldMemberRecordLength),
                               count_at_stride(file, kMemberRecordLength), file.size(),
                               file.empty() ? 0 : static_cast<unsigned char>(file.back()));
  if (plan.layout == MemberFileLayout::kOld) plan.converted = convert_member_file(file);
  return plan;
}

UpgradePlan plan_upgrade_in_blocks(std::uint64_t size, const BlockReader& read,
                                   const std::function<void(std::string_view)>& put) {
  const auto block_size = static_cast<std::size_t>(std::min<std::uint64_t>(kDetectionBlock, size));
  std::string block(block_size, '\0');
  std::string out(put ? block_size / kOldMemberRecordLength * kMemberRecordLength : 0, '\0');
  StrideCount old_layout, current;
  unsigned char last = 0;
  for (std::uint64_t at = 0; at < size; at += kDetectionBlock) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kDetectionBlock, size - at));
    read(at, n, block.data());
    const std::string_view part(block.data(), n);
    const StrideCount o = count_at_stride(part, kOldMemberRecordLength);
    const StrideCount c = count_at_stride(part, kMemberRecordLength);
    old_layout.markers += o.markers;
    old_layout.fitting += o.fitting;
    current.markers += c.markers;
    current.fitting += c.fitting;
    last = static_cast<unsigned char>(part.back());
    if (!put) continue;
    // A block holds whole 2.x records but for the file's tail, which is not converted.
    const std::size_t records = n / kOldMemberRecordLength;
    for (std::size_t i = 0; i < records; ++i) {
      const RecordBytes r = convert_old_record(
          reinterpret_cast<const unsigned char*>(block.data()) + i * kOldMemberRecordLength);
      std::memcpy(out.data() + i * kMemberRecordLength, r.data(), r.size());
    }
    if (records > 0) put(std::string_view(out.data(), records * kMemberRecordLength));
  }
  return plan_from(old_layout, current, size, last);
}

}  // namespace quorvane
