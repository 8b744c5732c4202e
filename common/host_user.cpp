/*
 * Turns one raw host record into a HostUser, with a bounded name and a signed 16-bit level read
 * low byte first.
 */
#include "common/host_user.h"

#include "common/member_record.h"
#include "common/text.h"

namespace quorvane {

HostUser host_user_from_record(const unsigned char* record) {
  constexpr std::size_t kLevelOffset = 114;
  // A count byte of 200 is taken as 30, which bounds the bytes read as the name.
  const std::size_t used = record[0] > kNameWidth ? kNameWidth : record[0];
  HostUser user;
  user.name_field = padded_name(std::string_view(reinterpret_cast<const char*>(record + 1), used));
  user.searched_name = trim_right(user.name_field);
  user.security_level = static_cast<std::int16_t>(
      static_cast<std::uint16_t>(record[kLevelOffset] | (record[kLevelOffset + 1] << 8)));
  return user;
}

}  // namespace quorvane
