#include "common/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace quorvane {
namespace {

bool skipped(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Reads a &H / &O number: 16-bit values are signed like the 16-bit integers they were,
// wider ones signed 32-bit.
double based_value(std::string_view text, std::size_t i, int base, bool* found) {
  unsigned long long v = 0;
  bool any = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (skipped(c)) continue;
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      break;
    if (d >= base) break;
    any = true;
    v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    if (v > 0xFFFFFFFFull) v &= 0xFFFFFFFFull;
  }
  if (found) *found = any;
  if (v <= 0xFFFF)
    return static_cast<double>(static_cast<std::int16_t>(static_cast<std::uint16_t>(v)));
  return static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(v)));
}

double parse_number(std::string_view text, bool* found) {
  std::size_t i = 0;
  auto next = [&]() -> int {
    while (i < text.size() && skipped(text[i])) ++i;
    return i < text.size() ? static_cast<unsigned char>(text[i]) : -1;
  };
  if (found) *found = false;
  if (next() == '&') {
    ++i;
    int c = next();
    if (c == 'H' || c == 'h') return based_value(text, i + 1, 16, found);
    if (c == 'O' || c == 'o') return based_value(text, i + 1, 8, found);
    return based_value(text, i, 8, found);
  }
  std::string clean;
  int c = next();
  if (c == '+' || c == '-') {
    clean += static_cast<char>(c);
    ++i;
  }
  bool digits = false;
  while ((c = next()) >= '0' && c <= '9') {
    clean += static_cast<char>(c);
    digits = true;
    ++i;
  }
  if (c == '.') {
    clean += '.';
    ++i;
    while ((c = next()) >= '0' && c <= '9') {
      clean += static_cast<char>(c);
      digits = true;
      ++i;
    }
  }
  if (!digits) return 0;
  if (found) *found = true;
  if (c == 'E' || c == 'e' || c == 'D' || c == 'd') {
    std::string exp = "E";
    ++i;
    c = next();
    if (c == '+' || c == '-') {
      exp += static_cast<char>(c);
      ++i;
    }
    bool exp_digits = false;
    bool significant = false;
    while ((c = next()) >= '0' && c <= '9') {
      // Leading zeros add nothing; past six digits the value is out of range anyway.
      if ((c != '0' || significant) && exp.size() < 8) exp += static_cast<char>(c);
      significant = significant || c != '0';
      exp_digits = true;
      ++i;
    }
    if (exp_digits) clean += exp;
  }
  return std::strtod(clean.c_str(), nullptr);
}

// Splits a positive value into its significant digits and decimal exponent: the shortest
// digits that read back as the same value when they fit `precision`, else rounded to it.
template <typename T>
void significant_digits(T a, int precision, std::string& digits, int& exponent) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
  std::string s(buf, res.ptr);
  std::size_t epos = s.find('e');
  std::size_t count = 0;
  for (std::size_t k = 0; k < epos; ++k) count += s[k] != '.';
  if (count > static_cast<std::size_t>(precision)) {
    std::snprintf(buf, sizeof buf, "%.*e", precision - 1, static_cast<double>(a));
    s = buf;
    epos = s.find('e');
  }
  exponent = std::atoi(s.c_str() + epos + 1);
  digits.clear();
  for (std::size_t k = 0; k < epos; ++k) {
    if (s[k] != '.') digits += s[k];
  }
}

// Formats with `precision` significant digits the way the board's files hold numbers.
template <typename T>
std::string number_text(T value, int precision, char exponent_letter, NumberForm form) {
  std::string sign = value < 0 ? "-" : (form == NumberForm::kLeadingBlank ? " " : "");
  if (std::isnan(value)) return sign + "NaN";
  if (std::isinf(value)) return sign + "Inf";
  T a = std::fabs(value);
  if (a == 0) return sign + "0";
  std::string digits;
  int exponent = 0;
  significant_digits(a, precision, digits, exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int n = static_cast<int>(digits.size());
  std::string body;
  if (exponent >= 0 && exponent < precision) {
    if (n <= exponent + 1) {
      body = digits + std::string(static_cast<std::size_t>(exponent + 1 - n), '0');
    } else {
      body = digits.substr(0, static_cast<std::size_t>(exponent + 1)) + "." +
             digits.substr(static_cast<std::size_t>(exponent + 1));
    }
  } else if (exponent < 0 && (-exponent - 1) + n <= precision) {
    body = "." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  } else {
    body = digits.substr(0, 1);
    if (n > 1) body += "." + digits.substr(1);
    char e[16];
    std::snprintf(e, sizeof e, "%c%c%02d", exponent_letter, exponent < 0 ? '-' : '+',
                  exponent < 0 ? -exponent : exponent);
    body += e;
  }
  return sign + body;
}

}  // namespace

double numeric_value(std::string_view text) { return parse_number(text, nullptr); }

bool has_number(std::string_view text) {
  bool found = false;
  parse_number(text, &found);
  return found;
}

std::string single_text(float value, NumberForm form) { return number_text(value, 7, 'E', form); }

std::string double_text(double value, NumberForm form) { return number_text(value, 16, 'D', form); }

std::string whole_double_text(double value, NumberForm form) {
  if (!std::isfinite(value) || value != std::floor(value) || std::fabs(value) < 1e16) {
    return double_text(value, form);
  }
  // The shortest digits that read back as this double, then zeros up to the units place.
  char buf[64];
  const auto res =
      std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  const std::string s(buf, res.ptr);
  const std::size_t epos = s.find('e');
  std::string digits;
  for (std::size_t k = 0; k < epos; ++k) {
    if (s[k] != '.') digits += s[k];
  }
  const auto places = static_cast<std::size_t>(std::atoi(s.c_str() + epos + 1)) + 1;
  if (digits.size() < places) digits.append(places - digits.size(), '0');
  const std::string sign = value < 0 ? "-" : (form == NumberForm::kLeadingBlank ? " " : "");
  return sign + digits;
}

// Adding and taking away 2^52 leaves the nearest whole number, halves to the even one, as
// the processor rounds by default; this keeps the programs free of the shared maths library,
// whose loading at every start costs more than a call's own work.
double round_half_even(double value) {
  constexpr double kTwoTo52 = 4503599627370496.0;
  const double magnitude = std::fabs(value);
  if (!(magnitude < kTwoTo52)) return value;  // already whole, infinite or not a number
  return std::copysign((magnitude + kTwoTo52) - kTwoTo52, value);
}

std::optional<std::int16_t> fit_int16(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  double r = round_half_even(value);
  if (r < -32768.0 || r > 32767.0) return std::nullopt;
  return static_cast<std::int16_t>(r);
}

std::int16_t store_int16(double value, std::int16_t old_value, bool* refused) {
  auto v = fit_int16(value);
  if (refused) *refused = !v.has_value();
  return v.value_or(old_value);
}

}  // namespace quorvane
