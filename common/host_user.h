// The host's user file SFUSERS.DAT: 315-byte records, a counted name and the security level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvane {

constexpr std::size_t kHostUserRecordLength = 315;

struct HostUser {
  std::string name_field;     // the name width, blank-padded
  std::string searched_name;  // the name field without trailing blanks
  std::int16_t security_level = 0;
};

// From one whole 315-byte record.
HostUser host_user_from_record(const unsigned char* record);

}  // namespace quorvane
