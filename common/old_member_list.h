// VORNAXIL.OLD: one text line of twelve comma-separated fields per displaced member.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// Whether a line holds all twelve fields of an old-member line.
bool is_whole_old_member_line(std::string_view line);

// What a torn append leaves at the end of the list: a last line without its line end that is
// not a whole old-member line. Empty when the list ends otherwise (a whole line a sysop left
// without CR LF is a line as any other).
std::string_view torn_old_member_tail(std::string_view list_text);

// The list's lines as members are read from it: split_lines without a torn tail.
std::vector<std::string> old_member_lines(std::string_view list_text);

// The one line VORNAXIL.ERR gets when a torn tail is cut off.
std::string torn_old_member_tail_text(std::string_view list_name, std::string_view tail);

}  // namespace quorvane
