// Member names as the record stores them: the first 30 bytes of the name, blanks trimmed.
// Every place that matches a name from a door line or a list file against a member's goes
// through here, so a name longer than the field still meets its own record and entries.
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// The name as the 30-byte field keeps it: blanks off both ends, cut to the field, blanks off.
std::string stored_member_name(std::string_view name);

// Whether two names, each as its file or line gives it, name the same member: equal on their
// first 30 bytes, a name longer than that cut and its trailing blanks dropped, as the record
// keeps it. Nothing else is trimmed or folded; callers apply their own rule first.
bool names_match(std::string_view a, std::string_view b);

}  // namespace quorvane
