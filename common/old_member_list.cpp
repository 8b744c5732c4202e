#include "common/old_member_list.h"

#include <algorithm>
#include <vector>

#include "common/numbers.h"
#include "common/text.h"
#include "platform/files.h"

namespace quorvane {
namespace {

std::string int_text(std::int16_t v) { return double_text(v, NumberForm::kLeadingBlank); }
std::string dbl_text(double v) { return whole_double_text(v, NumberForm::kLeadingBlank); }

// A name holding a comma is written as its full 30-byte field, so its line has a comma at
// byte 30, one inside the first 30 bytes, and the ten commas of the other fields after byte
// 30; such a line's name is those 30 bytes. A line with a shorter, unpadded name whose byte
// 30 happens to be a comma has fewer commas left after it and is read by the plain rules.
bool name_holds_comma(std::string_view line) {
  constexpr std::size_t kCommasAfterName = 10;
  if (line.size() <= kNameWidth || line[kNameWidth] != ',' ||
      line.substr(0, kNameWidth).find(',') == std::string_view::npos) {
    return false;
  }
  std::string_view rest = line.substr(kNameWidth + 1);
  return static_cast<std::size_t>(std::count(rest.begin(), rest.end(), ',')) >= kCommasAfterName;
}

}  // namespace

std::string old_member_line(const MemberRecord& r) {
  std::string line;
  line += padded_name(r.name);
  line += ',' + int_text(r.security_level);
  line += ',' + int_text(r.verification_status);
  line += ',' + int_text(r.ratio);
  line += ',' + dbl_text(r.expire_date);
  line += ',' + dbl_text(r.expiry_level - kExpiryOffset);
  line += ',' + dbl_text(r.expiry_status);
  line += ',' + fixed_field(r.slot_marker, 2);
  line += ',' + fixed_field(r.reserved, 3);
  line += ',' + dbl_text(r.bank_end_mark);
  line += ',' + fixed_field(r.account_mode, 1);
  line += ',' + dbl_text(r.bank_size);
  return line;
}

std::string old_member_name(std::string_view line) {
  if (name_holds_comma(line)) return trim_right(line.substr(0, kNameWidth));
  return trim_right(line.substr(0, line.find(',')));
}

namespace {

// The fields present in a line: each of the first eleven only when the rest holds a comma
// that is not its first character; the twelfth runs to a comma or the end.
std::vector<std::string> old_member_fields(std::string_view line) {
  std::vector<std::string> fields;
  std::string_view rest = line;
  if (name_holds_comma(rest)) {
    fields.emplace_back(rest.substr(0, kNameWidth));
    rest.remove_prefix(kNameWidth + 1);
  }
  while (fields.size() < 11) {
    std::size_t comma = rest.find(',');
    if (comma == std::string_view::npos || comma == 0) break;
    fields.emplace_back(rest.substr(0, comma));
    rest.remove_prefix(comma + 1);
  }
  if (fields.size() == 11) {
    std::string_view last = rest.substr(0, rest.find(','));
    if (!last.empty()) fields.emplace_back(last);
  }
  return fields;
}

}  // namespace

bool is_whole_old_member_line(std::string_view line) {
  return old_member_fields(line).size() == 12;
}

std::string_view torn_old_member_tail(std::string_view list_text) {
  const std::string_view text = list_text.substr(0, end_of_text(list_text));
  if (text.empty() || text.back() == '\n') return {};
  const std::size_t lf = text.rfind('\n');
  const std::string_view last = lf == std::string_view::npos ? text : text.substr(lf + 1);
  return is_whole_old_member_line(last) ? std::string_view() : last;
}

std::vector<std::string> old_member_lines(std::string_view list_text) {
  std::vector<std::string> lines = split_lines(list_text);
  if (!torn_old_member_tail(list_text).empty()) lines.pop_back();
  return lines;
}

std::string torn_old_member_tail_text(std::string_view list_name, std::string_view tail) {
  std::string shown;
  for (char c : tail) shown += static_cast<unsigned char>(c) < 32 ? '?' : c;
  return std::string(list_name) + " ended in part of a line (\"" + shown +
         "\"), what an append cut short leaves; it is cut off.";
}

void read_old_member_line(std::string_view line, const OldMemberDefaults& defaults,
                          MemberRecord& r) {
  const std::vector<std::string> fields = old_member_fields(line);
  const std::size_t n = fields.size();
  auto num = [&](std::size_t i) { return numeric_value(fields[i]); };
  if (n > 0) r.name = padded_name(fields[0]);
  r.security_level = n > 1 ? store_int16(num(1), r.security_level)
                           : store_int16(defaults.security_level, r.security_level);
  r.verification_status = n > 2 ? store_int16(num(2), r.verification_status) : 0;
  r.ratio = n > 3 ? store_int16(num(3), r.ratio) : store_int16(defaults.ratio, r.ratio);
  r.expire_date = n > 4 ? num(4) : 0;
  r.expiry_level = n > 5 ? num(5) + kExpiryOffset : kExpiryOffset;
  r.expiry_status = n > 6 ? num(6) : 0;
  r.slot_marker = n > 7 ? fixed_field(fields[7], 2) : "  ";
  r.reserved = n > 8 ? fixed_field(fields[8], 3) : "   ";
  r.bank_end_mark = n > 9 ? num(9) : 0;
  r.account_mode = n > 10 ? fixed_field(fields[10], 1) : "N";
  r.bank_size = n > 11 ? num(11) : -1;
}

}  // namespace quorvane
