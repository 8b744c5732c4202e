// An old-member list line read into a record, and the record's line read back the same way.
#include <cmath>
#include <cstdlib>

#include "common/old_member_list.h"
#include "tests/fuzz/targets/fuzz_support.h"

namespace {

// Lines write doubles with at most 16 significant digits, so a stored value with more comes
// back rounded to 16 digits; anything else must come back exactly.
bool same(double a, double b) { return a == b || std::fabs(a - b) <= 1e-15 * std::fabs(a); }

bool same_record(const quorvane::MemberRecord& a, const quorvane::MemberRecord& b) {
  return a.name == b.name && a.security_level == b.security_level &&
         a.verification_status == b.verification_status && a.ratio == b.ratio &&
         same(a.expire_date, b.expire_date) && same(a.expiry_level, b.expiry_level) &&
         same(a.expiry_status, b.expiry_status) && a.slot_marker == b.slot_marker &&
         a.reserved == b.reserved && same(a.bank_end_mark, b.bank_end_mark) &&
         a.account_mode == b.account_mode && same(a.bank_size, b.bank_size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  const std::string_view line = fuzz::text_of(data, size);
  (void)old_member_name(line);
  MemberRecord r = empty_slot_record();
  read_old_member_line(line, OldMemberDefaults{20, 3}, r);
  const RecordBytes bytes = encode_record(r);
  const MemberRecord stored = decode_record(bytes.data());
  // A stored record's line must give the stored record again.
  MemberRecord again = stored;
  read_old_member_line(old_member_line(stored), OldMemberDefaults{20, 3}, again);
  const bool finite = std::isfinite(stored.expire_date) && std::isfinite(stored.expiry_level) &&
                      std::isfinite(stored.expiry_status) && std::isfinite(stored.bank_end_mark) &&
                      std::isfinite(stored.bank_size);
  if (finite && !same_record(again, stored)) std::abort();
  return 0;
}
