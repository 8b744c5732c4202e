// VORNAXIL.OLD: one text line of twelve comma-separated fields per displaced member.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/member_record.h"

namespace quorvane {

// Defaults for fields a line does not hold (VORNAXIL: the host's level and RATIO;
// REBUILD has its own).
struct OldMemberDefaults {
  double security_level = 0;
  double ratio = 0;
};

// The line for a record (no line end).
std::string old_member_line(const MemberRecord& r);

// Fills `r` from a line by the presence rules; fields not present take the defaults
// (the name stays as it was in `r`).
void read_old_member_line(std::string_view line, const OldMemberDefaults& defaults,
                          MemberRecord& r);

// The first field of a line as it is matched against a name: the text before the first
// comma, trailing blanks removed.
std::string old_member_name(std::string_view line);

}  // namespace quorvane
