// The 82-byte member record of VORNAXIL.DAT and the file of them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane {

constexpr std::size_t kMemberRecordLength = 82;
constexpr double kExpiryOffset = 90000000.0;
// Every member name is held in this many bytes, blank-padded: the record's name field, the
// old-member list's name column, the host user's counted name.
constexpr std::size_t kNameWidth = 30;

// Where each field of the record starts (little-endian integers and doubles, bytes as held).
namespace member_field {
constexpr std::size_t kName = 0;
constexpr std::size_t kSecurityLevel = 30;
constexpr std::size_t kVerificationStatus = 32;
constexpr std::size_t kRatio = 34;
constexpr std::size_t kExpireDate = 36;
constexpr std::size_t kExpiryLevel = 44;
constexpr std::size_t kExpiryStatus = 52;
constexpr std::size_t kSlotMarker = 60;
constexpr std::size_t kReserved = 62;
constexpr std::size_t kBankEndMark = 65;
constexpr std::size_t kAccountMode = 73;
constexpr std::size_t kBankSize = 74;
// The widths of the byte fields.
constexpr std::size_t kSlotMarkerWidth = 2;
constexpr std::size_t kReservedWidth = 3;
constexpr std::size_t kAccountModeWidth = 1;
}  // namespace member_field

using RecordBytes = std::array<unsigned char, kMemberRecordLength>;

// A name cut or blank-padded to the name width.
std::string padded_name(std::string_view name);

// A name as the name field keeps it: blanks off both ends, cut to the width, blanks off.
std::string stored_member_name(std::string_view name);

// Whether two names, each as its file or line gives it, name the same member: equal on their
// first kNameWidth bytes, a longer name cut there and its trailing blanks dropped, as the
// record keeps it. Nothing else is trimmed or folded; callers apply their own rule first.
// Every comparison of a door-line or list-file name with a member's goes through here.
bool names_match(std::string_view a, std::string_view b);

struct MemberRecord {
  std::string name = std::string(kNameWidth, ' ');  // blank-padded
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

// Read in place, without decoding, by the searches that scan many records (inline: a search
// calls them once per record).
inline std::string_view stored_name(const unsigned char* record) {  // the whole name field
  return std::string_view(reinterpret_cast<const char*>(record + member_field::kName), kNameWidth);
}
inline bool stored_member(const unsigned char* record) {  // slot marker "99"
  return record[member_field::kSlotMarker] == '9' && record[member_field::kSlotMarker + 1] == '9';
}
double stored_bank_size(const unsigned char* record);

// A never-written slot: zero bytes.
MemberRecord empty_slot_record();
// The record written into a slot whose member moved elsewhere ("00").
MemberRecord emptied_record();
// VORNAXIL's new record: name trimmed, level and ratio as given, expiry fields 90,000,000,
// slot "99". The default ratio table is applied by the caller.
MemberRecord new_member_record(std::string_view name, std::int16_t level, std::int16_t ratio);

}  // namespace quorvane
