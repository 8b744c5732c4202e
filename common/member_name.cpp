/*
 * Reduces names to the width of the stored field, so that an overlong name still matches its cut
 * form.
 */
#include "common/member_name.h"

#include "common/member_record.h"
#include "common/text.h"

namespace quorvane {

std::string stored_member_name(std::string_view name) {
  return trim(fixed_field(trim(name), kMemberNameWidth));
}

namespace {

std::string_view cut(std::string_view name) {
  // A name that fits is returned as it is, so its trailing blanks still count.
  if (name.size() <= kMemberNameWidth) return name;
  name = name.substr(0, kMemberNameWidth);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return name;
}

}  // namespace

bool names_match(std::string_view a, std::string_view b) { return cut(a) == cut(b); }

}  // namespace quorvane
