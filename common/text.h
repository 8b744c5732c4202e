// Text rules shared by every file: trimming removes spaces (32) only, upper-casing changes
// a-z only, fixed-width fields are cut or padded with blanks.
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

std::string trim(std::string_view s);               // spaces off both ends
std::string_view trimmed(std::string_view s);       // the same, without a copy
std::string_view trimmed_left(std::string_view s);  // leading spaces off, without a copy
std::string trim_left(std::string_view s);          // leading spaces off
std::string trim_right(std::string_view s);         // trailing spaces off
std::string upper(std::string_view s);              // a-z to A-Z only
// Cut to `width` bytes or pad on the right with blanks.
std::string fixed_field(std::string_view s, std::size_t width);
bool starts_with(std::string_view s, std::string_view prefix);

}  // namespace quorvane
