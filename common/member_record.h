// The 82-byte member record of VORNAXIL.DAT and the file of them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane {

constexpr std::size_t kMemberRecordLength = 82;
constexpr double kExpiryOffset = 90000000.0;
constexpr std::size_t kMemberNameWidth = 30;  // the name field at offset 0

using RecordBytes = std::array<unsigned char, kMemberRecordLength>;

struct MemberRecord {
  std::string name = std::string(30, ' ');  // 30 bytes, blank-padded
  std::int16_t security_level = 0;
  std::int16_t verification_status = 0;
  std::int16_t ratio = 0;
  double expire_date = 0;          // YYYYMMDD, 0 = no expiry
  double expiry_level = 0;         // 90,000,000 + level
  double expiry_status = 0;        // 90,000,000 + status
  std::string slot_marker = "  ";  // 2 bytes: "99" member, "00" emptied
  std::string reserved = "   ";    // 3 bytes, carried unchanged
  double bank_end_mark = 0;
  std::string account_mode = "N";  // 1 byte: N ratio, Y bank, R bank used up
  double bank_size = -1;

  bool holds_member() const { return slot_marker == "99"; }
  bool operator==(const MemberRecord&) const = default;
};

RecordBytes encode_record(const MemberRecord& r);
MemberRecord decode_record(const unsigned char* bytes);

// A never-written slot: zero bytes.
MemberRecord empty_slot_record();
// The record written into a slot whose member moved elsewhere ("00").
MemberRecord emptied_record();
// VORNAXIL's new record: name trimmed, level and ratio as given, expiry fields 90,000,000,
// slot "99". The default ratio table is applied by the caller.
MemberRecord new_member_record(std::string_view name, std::int16_t level, std::int16_t ratio);

}  // namespace quorvane
