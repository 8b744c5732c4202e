#include "common/text.h"

namespace quorvane {

std::string_view trimmed_left(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return s.substr(b);
}

std::string_view trimmed(std::string_view s) {
  s = trimmed_left(s);
  std::size_t e = s.size();
  while (e > 0 && s[e - 1] == ' ') --e;
  return s.substr(0, e);
}

std::string trim_left(std::string_view s) { return std::string(trimmed_left(s)); }

std::string trim_right(std::string_view s) {
  std::size_t e = s.size();
  while (e > 0 && s[e - 1] == ' ') --e;
  return std::string(s.substr(0, e));
}

std::string trim(std::string_view s) { return std::string(trimmed(s)); }

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Tested by range instead of toupper, so the locale and bytes above 127 play no part.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string fixed_field(std::string_view s, std::size_t width) {
  // substr stops at the end of a shorter text, which resize then pads: "AB" at width 4 gains two
  // blanks.
  std::string out(s.substr(0, width));
  out.resize(width, ' ');
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace quorvane
