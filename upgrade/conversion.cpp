#include "upgrade/conversion.h"

#include <algorithm>
#include <cstring>

namespace quorvane {
namespace {

// The 2.x record holds the current record's fields up to the account mode at the same
// offsets; its account mode field is 8 characters wide and no bank size follows.
constexpr std::size_t kOldSharedBytes = member_field::kAccountMode + 1;
constexpr double kNoBank = -1;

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

namespace {

// The plan without the converted file, from the file's layout evidence, size and last byte.
UpgradePlan plan_from(const LayoutEvidence& evidence, std::uint64_t size, unsigned char last) {
  UpgradePlan plan;
  // An empty file has nothing to convert: it is converted, to an empty file.
  if (size != 0) {
    const MemberLayout layout = member_file_layout(size, last, &evidence);
    if (layout == MemberLayout::kNeither) {
      plan.layout = MemberFileLayout::kNeither;
      return plan;
    }
    if (layout == MemberLayout::kCurrent) {
      plan.layout = MemberFileLayout::kCurrent;
      return plan;
    }
  }
  plan.records = static_cast<std::size_t>(size / kOldMemberRecordLength);
  plan.tail_bytes = static_cast<std::size_t>(size % kOldMemberRecordLength);
  plan.tail_is_end_mark = plan.tail_bytes == 1 && last == kEndOfFileMark;
  return plan;
}

LayoutEvidence evidence_of(std::string_view file) {
  LayoutEvidence evidence;
  evidence.add(file);
  return evidence;
}

unsigned char last_byte_of(std::string_view file) {
  return file.empty() ? 0 : static_cast<unsigned char>(file.back());
}

// Blocks of whole records at both strides, so that no record of either layout straddles two.
constexpr std::size_t kDetectionBlock = kOldMemberRecordLength * kMemberRecordLength * 20;

}  // namespace

bool in_current_layout(std::string_view file) {
  return plan_from(evidence_of(file), file.size(), last_byte_of(file)).layout ==
         MemberFileLayout::kCurrent;
}

UpgradePlan plan_upgrade(std::string_view file) {
  UpgradePlan plan = plan_from(evidence_of(file), file.size(), last_byte_of(file));
  if (plan.layout == MemberFileLayout::kOld) plan.converted = convert_member_file(file);
  return plan;
}

UpgradePlan plan_upgrade_in_blocks(std::uint64_t size, const BlockReader& read,
                                   const std::function<void(std::string_view)>& put) {
  const auto block_size = static_cast<std::size_t>(std::min<std::uint64_t>(kDetectionBlock, size));
  std::string block(block_size, '\0');
  std::string out(put ? block_size / kOldMemberRecordLength * kMemberRecordLength : 0, '\0');
  LayoutEvidence evidence;
  unsigned char last = 0;
  for (std::uint64_t at = 0; at < size; at += kDetectionBlock) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kDetectionBlock, size - at));
    read(at, n, block.data());
    const std::string_view part(block.data(), n);
    evidence.add(part);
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
  return plan_from(evidence, size, last);
}

}  // namespace quorvane
