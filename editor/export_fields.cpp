#include <charconv>
#include <cmath>

#include "common/numbers.h"
#include "common/text.h"
#include "editor/export_layout.h"
#include "editor/text_form.h"
#include "editor/values.h"

namespace quorvane::editor::exchange {

[[noreturn]] void refuse(std::size_t row, const std::string& what) {
  throw Refusal("import: record " + std::to_string(row) + ": " + what);
}

const Field* field_named(std::string_view name) {
  for (const Field& f : kFields) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

std::string byte_field(std::size_t row, const Field& f, std::string_view text) {
  std::optional<std::string> bytes = bytes_of_text(text);
  if (!bytes) {
    refuse(row, std::string(f.name) + ": \"" + std::string(text) +
                    "\" has a bad escape or a character code page 437 lacks");
  }
  if (bytes->size() > f.width) {
    refuse(row, std::string(f.name) + " is longer than its " + std::to_string(f.width) + " bytes");
  }
  return fixed_field(*bytes, f.width);
}

std::int16_t int_field(std::size_t row, const Field& f, std::optional<double> value,
                       std::string_view shown) {
  std::optional<std::int16_t> fitted;
  if (value && *value == std::floor(*value)) fitted = fit_int16(*value);
  if (!fitted)
    refuse(row, std::string(f.name) + ": " + std::string(shown) + " is not a 16-bit whole number");
  return *fitted;
}

double double_field(std::size_t row, const Field& f, std::string_view text) {
  std::optional<double> v = parse_exact_double(text);
  if (!v) refuse(row, std::string(f.name) + ": \"" + std::string(text) + "\" is not a number");
  return *v;
}

std::string record_bytes(const MemberRecord& r) {
  const RecordBytes b = encode_record(r);
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

std::string base_text(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(1, kBasePrefix);
  for (char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    out += kHex[u >> 4];
    out += kHex[u & 15];
  }
  return out;
}

MemberRecord base_record(std::size_t row, std::string_view text) {
  if (text.size() != 1 + 2 * kMemberRecordLength || text.front() != kBasePrefix) {
    refuse(row, "\"base\" is not the exported record");
  }
  RecordBytes b{};
  for (std::size_t i = 0; i < kMemberRecordLength; ++i) {
    unsigned v = 0;
    const char* p = text.data() + 1 + 2 * i;
    auto [end, ec] = std::from_chars(p, p + 2, v, 16);
    if (ec != std::errc() || end != p + 2) refuse(row, "\"base\" is not the exported record");
    b[i] = static_cast<unsigned char>(v);
  }
  return decode_record(b.data());
}

std::uint64_t whole_count(std::string_view text, const char* what) {
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    throw Refusal(std::string("import: the end line's ") + what + " is not a number");
  }
  return n;
}

std::string cell_text(const std::string& bytes, bool raw) {
  return raw ? escape_bytes(bytes) : text_of_bytes(bytes);
}

void keep_reformatted(MemberRecord& r, const MemberRecord& base) {
  for (const Field& f : kFields) {
    std::visit(Overload{
                   [&](std::string MemberRecord::*m) {
                     const std::optional<double> now = parse_number(trim(r.*m));
                     const std::optional<double> was = parse_number(trim(base.*m));
                     if (r.*m != base.*m && now && was && *now == *was) r.*m = base.*m;
                   },
                   [&](std::int16_t MemberRecord::*) {},
                   [&](double MemberRecord::*m) {
                     if (r.*m == base.*m) r.*m = base.*m;  // -0 read back as 0: the bits kept
                   },
               },
               f.member);
  }
}

}  // namespace quorvane::editor::exchange
