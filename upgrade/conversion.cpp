#include "upgrade/conversion.h"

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
  const std::string_view marker = file.substr(at, 2);
  return marker == "99" || marker == "00";
}

std::size_t markers_at_stride(std::string_view file, std::size_t stride) {
  std::size_t count = 0;
  for (std::size_t at = member_field::kSlotMarker; at + 2 <= file.size(); at += stride)
    count += marker_at(file, at);
  return count;
}

// Whole records at this stride whose marker and the field after the account mode look like
// that layout's: 2.x, the rest of an 8-character text; current, a bank size that is -1 or
// a whole number of kilobytes a disk could hold.
std::size_t fitting_records(std::string_view file, std::size_t stride) {
  std::size_t count = 0;
  for (std::size_t at = 0; at + stride <= file.size(); at += stride) {
    if (!marker_at(file, at + member_field::kSlotMarker)) continue;
    const auto* rec = reinterpret_cast<const unsigned char*>(file.data() + at);
    bool fits = true;
    if (stride == kOldMemberRecordLength) {
      for (std::size_t i = 1; i < kOldAccountWidth && fits; ++i)
        fits = rec[member_field::kAccountMode + i] >= 0x20;
    } else {
      const double bank = decode_record(rec).bank_size;
      fits = bank == kNoBank || (bank >= 0 && bank < kLargestBank && bank == std::floor(bank));
    }
    count += fits;
  }
  return count;
}

}  // namespace

RecordBytes convert_old_record(const unsigned char* old_record) {
  RecordBytes shared{};
  std::memcpy(shared.data(), old_record, kOldSharedBytes);
  MemberRecord r = decode_record(shared.data());
  r.bank_size = kNoBank;
  return encode_record(r);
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
  const std::size_t old_score = markers_at_stride(file, kOldMemberRecordLength) +
                                fitting_records(file, kOldMemberRecordLength);
  const std::size_t new_score =
      markers_at_stride(file, kMemberRecordLength) + fitting_records(file, kMemberRecordLength);
  if (new_score != old_score) return new_score > old_score;
  // No evidence either way: the length decides.
  return !file.empty() && file.size() % kMemberRecordLength == 0 &&
         file.size() % kOldMemberRecordLength != 0;
}

UpgradePlan plan_upgrade(std::string_view file) {
  UpgradePlan plan;
  if (!file.empty() && markers_at_stride(file, kOldMemberRecordLength) == 0 &&
      markers_at_stride(file, kMemberRecordLength) == 0) {
    plan.layout = MemberFileLayout::kNeither;
    return plan;
  }
  if (in_current_layout(file)) {
    plan.layout = MemberFileLayout::kCurrent;
    return plan;
  }
  plan.records = file.size() / kOldMemberRecordLength;
  plan.tail_bytes = file.size() % kOldMemberRecordLength;
  plan.tail_is_end_mark =
      plan.tail_bytes == 1 && static_cast<unsigned char>(file.back()) == kEndOfFileMark;
  plan.converted = convert_member_file(file);
  return plan;
}

}  // namespace quorvane
