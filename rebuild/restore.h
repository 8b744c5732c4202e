// Bringing a member back from a line of the old-member list, and the line the restored list
// USERBACK.CHK gets for it.
#pragma once

#include <string>
#include <string_view>

#include "common/host_user.h"
#include "common/member_record.h"

namespace quorvane {

// Fills `record` from the line (leading blanks already removed): every field the line holds,
// the defaults for the rest (the host user's level, the default ratio rounded, status 0,
// expiry level 90,000,000, ...). A line that gives no name leaves the host user's name field.
void restore_member_from_old_line(std::string_view line, const HostUser& user, double default_ratio,
                                  MemberRecord& record);

// "[ ] ", the 30-character name field, "-" and the message.
std::string restored_list_line(const MemberRecord& record);

// The record of a host user found nowhere: the host's name field and level, status 0, the
// given ratio, every expiry field 0, slot "99", bank size -1.
MemberRecord rebuild_default_record(const HostUser& user, std::int16_t ratio);

}  // namespace quorvane
