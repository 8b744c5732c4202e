#include "editor/values.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>

#include "common/dates.h"
#include "common/numbers.h"
#include "common/text.h"

namespace quorvane::editor {
namespace {

constexpr int kHighestStatus = 20;  // status texts 0..20
// What ratio=none stores.
constexpr double kNoRatio = 999;
constexpr std::string_view kNanPrefix = "nan:";

std::uint64_t bits_of(double v) {
  std::uint64_t u;
  // Copying the bytes keeps the exact bit pattern, which a numeric conversion would not.
  std::memcpy(&u, &v, sizeof u);
  return u;
}

double double_of(std::uint64_t u) {
  double v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Three checks in turn, each with its own message: "1e3" gives 1000, "2.5" is not whole, and
// "40000" is whole but does not fit.
std::int16_t whole_field(std::string_view field, std::string_view value) {
  std::optional<double> number = parse_number(value);
  if (!number)
    throw Refusal(std::string(field) + ": \"" + std::string(value) + "\" is not a number");
  if (*number != std::floor(*number))
    throw Refusal(std::string(field) + ": " + std::string(value) + " is not a whole number");
  std::optional<std::int16_t> fitted = fit_int16(*number);
  if (!fitted) {
    throw Refusal(std::string(field) + ": " + std::string(value) +
                  " does not fit the field (-32768 to 32767)");
  }
  return *fitted;
}

std::int16_t status_field(std::string_view field, std::string_view value) {
  std::int16_t status = whole_field(field, value);
  if (status < 0 || status > kHighestStatus) {
    throw Refusal(std::string(field) + ": " + std::string(value) + " is no status (0 to 20)");
  }
  return status;
}

// Signs and blanks are refused here because std::stol, which parse_expire_date uses next, would
// accept them in front of a number.
bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<double> parse_number(std::string_view text) {
  // std::from_chars takes no leading plus sign, so it is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The end pointer must reach the end of the text, which refuses "12x". from_chars also reads
  // "inf" and "nan", so the finite test is needed as well.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) {
    return std::nullopt;
  }
  return v;
}

std::string exact_double_text(double value) {
  if (std::isnan(value)) {
    char hex[17];
    // Sixteen digits and the closing null fill the buffer exactly. The leading zeros matter, as
    // parse_exact_double wants all sixteen.
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits_of(value)));
    return std::string(kNanPrefix) + hex;
  }
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Plain digits where they stay short (90000000, not 9e+07), else the shortest form.
  char buf[400];
  auto fixed = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  // 1e300 would take 301 digits, so it falls through to the general form, "1e+300". A value too
  // long for the buffer falls through too.
  if (fixed.ec == std::errc() && fixed.ptr - buf <= 24) return std::string(buf, fixed.ptr);
  auto general = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, general.ptr);
}

std::optional<double> parse_exact_double(std::string_view text) {
  if (text == "inf") return HUGE_VAL;
  if (text == "-inf") return -HUGE_VAL;
  if (starts_with(text, kNanPrefix)) {
    std::string_view hex = text.substr(kNanPrefix.size());
    std::uint64_t bits = 0;
    auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), bits, 16);
    // from_chars alone would accept fewer digits, so the length is tested separately.
    if (hex.size() != 16 || ec != std::errc() || end != hex.data() + hex.size())
      return std::nullopt;
    double v = double_of(bits);
    // Bits of an ordinary number or an infinity are refused, so each value has just one accepted
    // kind of spelling.
    if (!std::isnan(v)) return std::nullopt;
    return v;
  }
  if (text.empty() || text.front() == '+') return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) {
    return std::nullopt;
  }
  return v;
}

std::string escape_bytes(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    // The backslash is doubled so that a literal "\x41" in the data is not read back as the letter
    // A.
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 32 && c <= 126) {
      out += ch;
    } else {
      out += "\\x";
      // High half first: byte 0x82 is written as "\x82".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> unescape_bytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 32 || c > 126) return std::nullopt;  // escaped text is printable ASCII only
    if (c != '\\') {
      out += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '\\') {
      out += '\\';
      ++i;
      continue;
    }
    // An escape such as "\x41" takes four characters, so its last digit is at i + 3. Testing that
    // bound first keeps the look at i + 1 inside the text.
    if (i + 3 >= text.size() || text[i + 1] != 'x') return std::nullopt;
    unsigned value = 0;
    std::string_view hex = text.substr(i + 2, 2);
    auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    if (hex.size() != 2 || ec != std::errc() || end != hex.data() + 2) return std::nullopt;
    out += static_cast<char>(value);
    // With the loop's own step this passes all four characters.
    i += 3;
  }
  return out;
}

std::optional<double> parse_expire_date(std::string_view text) {
  if (lower(text) == "never") return 0.0;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  std::string_view ys = text.substr(0, 4), ms = text.substr(5, 2), ds = text.substr(8, 2);
  if (!is_digits(ys) || !is_digits(ms) || !is_digits(ds)) return std::nullopt;
  const double date = std::stod(std::string(ys) + std::string(ms) + std::string(ds));
  // The one rule of a valid date, the door's.
  if (!calendar_date(date)) return std::nullopt;
  return date;
}

std::string expire_date_text(double date) {
  if (date == 0) return "never";
  if (const std::optional<CalendarDate> d = calendar_date(date)) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", d->year, d->month, d->day);
    return buf;
  }
  return exact_double_text(date);
}

std::optional<std::int16_t> expiry_value(double stored) {
  const double value = stored - kExpiryOffset;
  // This catches fractions and also NaN, which is unequal even to itself.
  if (value != std::floor(value)) return std::nullopt;
  return fit_int16(value);
}

// Each value is checked before its field is assigned, so a Refusal leaves the record as it was.
// Only the one assignment is judged here; whether fields agree with each other is for
// record_problems.
void apply_assignment(MemberRecord& r, std::string_view assignment) {
  // The split is at the first "=", so later ones belong to the value. An empty value gets through
  // here and is refused by the field's own parser.
  const std::size_t eq = assignment.find('=');
  if (eq == std::string_view::npos || eq == 0) {
    throw Refusal("\"" + std::string(assignment) + "\" is not FIELD=VALUE");
  }
  const std::string field = lower(assignment.substr(0, eq));
  const std::string_view value = assignment.substr(eq + 1);
  const std::string word = lower(value);

  if (field == "level") {
    r.security_level = whole_field(field, value);
  } else if (field == "status") {
    r.verification_status = status_field(field, value);
  } else if (field == "ratio") {
    // A negative ratio that fits 16 bits is stored here; record_problems is what refuses it.
    r.ratio = word == "none" ? static_cast<std::int16_t>(kNoRatio) : whole_field(field, value);
  } else if (field == "expire") {
    std::optional<double> date = parse_expire_date(value);
    if (!date) throw Refusal("expire: \"" + std::string(value) + "\" is not YYYY-MM-DD or never");
    r.expire_date = *date;
  } else if (field == "expire-level") {
    // expire-level=50 is stored as 90000050, the form expiry_value undoes.
    r.expiry_level = kExpiryOffset + whole_field(field, value);
  } else if (field == "expire-status") {
    r.expiry_status = kExpiryOffset + status_field(field, value);
  } else if (field == "bank") {
    if (word == "none") {
      // The mode, size and end mark change together; mode Y left with a size of -1 would be
      // refused by record_problems.
      r.account_mode = "N";
      r.bank_size = -1;
      r.bank_end_mark = 0;
      return;
    }
    std::optional<double> kb = parse_number(value);
    if (!kb || *kb < 0) {
      throw Refusal("bank: \"" + std::string(value) + "\" is not a number of kilobytes or none");
    }
    // A new bank starts counting at the member's next call.
    r.account_mode = "Y";
    r.bank_size = *kb;
    r.bank_end_mark = 0;
  } else if (field == "mode") {
    std::string mode = upper(value);
    if (mode != "N" && mode != "Y" && mode != "R") {
      throw Refusal("mode: \"" + std::string(value) + "\" is not N, Y or R");
    }
    // Only the mode changes. On a record with no bank, mode=Y therefore needs a bank= assignment
    // as well to pass record_problems.
    r.account_mode = mode;
  } else {
    throw Refusal("unknown field \"" + field +
                  "\" (level, status, ratio, expire, expire-level, expire-status, bank, mode)");
  }
}

}  // namespace quorvane::editor
