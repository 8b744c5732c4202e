/*
 * Converts between the 82-byte disk record and MemberRecord, and builds the records for new,
 * emptied and never-written slots. encode_record and decode_record mirror each other through the
 * same offsets and the small put and get helpers, so a field changed in one must change in the
 * other. Decoding keeps text bytes as they stand, blanks and zero bytes included, while encoding
 * cuts or pads text to its width.
 */
#include "common/member_record.h"

#include <cstring>

#include "common/text.h"

namespace quorvane {
namespace {

void put_int16(unsigned char* p, std::int16_t v) {
  auto u = static_cast<std::uint16_t>(v);
  p[0] = static_cast<unsigned char>(u & 0xFF);
  p[1] = static_cast<unsigned char>(u >> 8);
}

std::int16_t get_int16(const unsigned char* p) {
  // The unsigned step comes before the sign is applied: bytes FE FF make 65534, which becomes -2.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}

void put_double(unsigned char* p, double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, 8);
  // Shifting puts the low byte first whatever the machine's byte order: 1.0 is stored as six zero
  // bytes, then F0 3F.
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(u >> (8 * i));
}

double get_double(const unsigned char* p) {
  std::uint64_t u = 0;
  for (int i = 0; i < 8; ++i) u |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  double v;
  std::memcpy(&v, &u, 8);
  return v;
}

void put_text(unsigned char* p, const std::string& s, std::size_t width) {
  std::string f = fixed_field(s, width);
  std::memcpy(p, f.data(), width);
}

std::string get_text(const unsigned char* p, std::size_t width) {
  return std::string(reinterpret_cast<const char*>(p), width);
}

}  // namespace

std::string padded_name(std::string_view name) { return fixed_field(name, kNameWidth); }

// The outer trim removes the padding of a short name, and also a blank left at the end when a long
// one is cut.
std::string stored_member_name(std::string_view name) { return trim(padded_name(trim(name))); }

bool names_match(std::string_view a, std::string_view b) {
  auto cut = [](std::string_view name) {
    if (name.size() <= kNameWidth) return name;
    name = name.substr(0, kNameWidth);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    return name;
  };
  return cut(a) == cut(b);
}

double stored_bank_size(const unsigned char* record) {
  return get_double(record + member_field::kBankSize);
}

RecordBytes encode_record(const MemberRecord& r) {
  using namespace member_field;
  // The fields fill all 82 bytes without a gap; the last double starts at 74 and ends the record.
  RecordBytes b{};
  put_text(&b[kName], r.name, kNameWidth);
  put_int16(&b[kSecurityLevel], r.security_level);
  put_int16(&b[kVerificationStatus], r.verification_status);
  put_int16(&b[kRatio], r.ratio);
  put_double(&b[kExpireDate], r.expire_date);
  put_double(&b[kExpiryLevel], r.expiry_level);
  put_double(&b[kExpiryStatus], r.expiry_status);
  put_text(&b[kSlotMarker], r.slot_marker, kSlotMarkerWidth);
  put_text(&b[kReserved], r.reserved, kReservedWidth);
  put_double(&b[kBankEndMark], r.bank_end_mark);
  put_text(&b[kAccountMode], r.account_mode, kAccountModeWidth);
  put_double(&b[kBankSize], r.bank_size);
  return b;
}

MemberRecord decode_record(const unsigned char* b) {
  using namespace member_field;
  MemberRecord r;
  r.name = get_text(&b[kName], kNameWidth);
  r.security_level = get_int16(&b[kSecurityLevel]);
  r.verification_status = get_int16(&b[kVerificationStatus]);
  r.ratio = get_int16(&b[kRatio]);
  r.expire_date = get_double(&b[kExpireDate]);
  r.expiry_level = get_double(&b[kExpiryLevel]);
  r.expiry_status = get_double(&b[kExpiryStatus]);
  r.slot_marker = get_text(&b[kSlotMarker], kSlotMarkerWidth);
  r.reserved = get_text(&b[kReserved], kReservedWidth);
  r.bank_end_mark = get_double(&b[kBankEndMark]);
  r.account_mode = get_text(&b[kAccountMode], kAccountModeWidth);
  r.bank_size = get_double(&b[kBankSize]);
  return r;
}

// Decoding zeros gives a name of 30 zero bytes and a marker of two, so holds_member is false and
// the result does not equal emptied_record.
MemberRecord empty_slot_record() {
  RecordBytes zero{};
  return decode_record(zero.data());
}

// The expiry fields stay at plain 0 here, without the offset a new member gets.
MemberRecord emptied_record() {
  MemberRecord r;
  r.name = std::string(kNameWidth, ' ');
  r.slot_marker = "00";
  r.reserved = "   ";
  r.account_mode = "N";
  r.bank_size = -1;
  return r;
}

MemberRecord new_member_record(std::string_view name, std::int16_t level, std::int16_t ratio) {
  MemberRecord r;
  r.name = padded_name(trim(name));
  r.security_level = level;
  r.verification_status = 0;
  r.ratio = ratio;
  r.expire_date = 0;
  // The offset alone means level 0; level 50 would be held as 90000050.
  r.expiry_level = kExpiryOffset;
  r.expiry_status = kExpiryOffset;
  r.slot_marker = "99";
  r.reserved = "   ";
  r.bank_end_mark = 0;
  r.account_mode = "N";
  r.bank_size = -1;
  return r;
}

}  // namespace quorvane
