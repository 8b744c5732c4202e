// An 82-byte member record decoded, encoded and decoded again.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/member_record.h"
#include "tests/fuzz/targets/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  // Zeroed first, so input shorter than a record leaves the remaining bytes 0; longer input is cut
  // to the record size.
  RecordBytes bytes{};
  std::memcpy(bytes.data(), data, std::min(size, bytes.size()));
  const MemberRecord r = decode_record(bytes.data());
  (void)r.holds_member();
  const RecordBytes again = encode_record(r);
  const MemberRecord r2 = decode_record(again.data());
  const bool finite = std::isfinite(r.expire_date) && std::isfinite(r.expiry_level) &&
                      std::isfinite(r.expiry_status) && std::isfinite(r.bank_end_mark) &&
                      std::isfinite(r.bank_size);
  // A NaN never equals itself, so records with non-finite numbers would abort even after a correct
  // round trip. They are still decoded and encoded.
  if (finite && !(r2 == r)) std::abort();
  return 0;
}
