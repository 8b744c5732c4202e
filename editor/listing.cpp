#include "editor/listing.h"

#include <algorithm>

#include "common/dates.h"
#include "common/numbers.h"
#include "common/text.h"
#include "editor/values.h"

namespace quorvane::editor {
namespace {

constexpr std::int16_t kNoRatio = 999;
constexpr double kNoBank = -1;

bool has_bank(const MemberRecord& r) { return r.account_mode == "Y" || r.account_mode == "R"; }

std::string quoted(const std::string& bytes) { return "\"" + escape_bytes(bytes) + "\""; }

std::string mode_meaning(const std::string& mode) {
  if (mode == "N") return "ratio account";
  if (mode == "Y") return "download bank";
  if (mode == "R") return "download bank used up";
  return "unknown mode";
}

std::string marker_meaning(const std::string& marker) {
  if (marker == "99") return "holds a member";
  if (marker == "00") return "emptied, its member moved";
  return "no member";
}

std::string expiry_meaning(double stored, const char* what) {
  std::optional<std::int16_t> v = expiry_value(stored);
  if (!v) return std::string("no ") + what + " (does not fit 16 bits)";
  return std::string(what) + " " + std::to_string(*v);
}

// The name without the blanks or zero bytes that pad it.
std::string display_name(const std::string& name) {
  const std::size_t end = name.find_last_not_of(std::string(" \0", 2));
  return trim_left(name.substr(0, end == std::string::npos ? 0 : end + 1));
}

}  // namespace

bool passes(const MemberRecord& r, const ListFilter& f, double today) {
  if (!f.any()) return true;
  if (!r.holds_member()) return false;
  if (f.level && r.security_level != *f.level) return false;
  if (f.unverified && r.verification_status != 0) return false;
  if (f.expiring_days) {
    // Only a date the door can reach; NaN and huge values never expire.
    if (!(r.expire_date > 0 && r.expire_date < 1e8) ||
        days_between(today, r.expire_date) > *f.expiring_days)
      return false;
  }
  if (f.bank && !has_bank(r)) return false;
  return true;
}

std::string status_text(const Config& config, std::int16_t status) {
  if (status < 0 || status >= static_cast<int>(config.status_texts.size())) return "";
  return config.status_texts[static_cast<std::size_t>(status)];
}

std::string ratio_text(std::int16_t ratio) {
  return ratio == kNoRatio ? "None" : std::to_string(ratio);
}

std::string bank_left_text(const MemberRecord& r) {
  if (!has_bank(r) || r.bank_size == kNoBank) return "";
  if (r.account_mode == "R") return "0";
  if (r.bank_end_mark == 0) return exact_double_text(r.bank_size);
  return "to " + exact_double_text(r.bank_end_mark);
}

std::vector<std::string> list_header() {
  return {"#", "NAME", "LEVEL", "STATUS", "RATIO", "EXPIRES", "MODE", "BANK KB", "SLOT"};
}

std::vector<std::string> list_row(std::uint64_t n, const MemberRecord& r, const Config& config) {
  return {std::to_string(n),
          escape_bytes(display_name(r.name)),
          std::to_string(r.security_level),
          escape_bytes(status_text(config, r.verification_status)),
          ratio_text(r.ratio),
          expire_date_text(r.expire_date),
          escape_bytes(r.account_mode),
          bank_left_text(r),
          escape_bytes(r.slot_marker)};
}

std::string format_table(const std::vector<std::vector<std::string>>& rows, bool aligned) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    widths.resize(std::max(widths.size(), row.size()), 0);
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) line += aligned ? "  " : "\t";
      line += row[i];
      if (aligned && i + 1 < row.size()) line.append(widths[i] - row[i].size(), ' ');
    }
    out += aligned ? trim_right(line) : line;
    out += '\n';
  }
  return out;
}

std::string show_record(std::uint64_t n, const MemberRecord& r, const Config& config) {
  std::vector<std::vector<std::string>> rows;
  auto add = [&rows](std::string field, std::string raw, std::string meaning) {
    rows.push_back({std::move(field), std::move(raw), std::move(meaning)});
  };
  add("record", std::to_string(n), "");
  add("name", quoted(r.name), escape_bytes(trim(r.name)));
  add("security level", std::to_string(r.security_level), "");
  std::string status = status_text(config, r.verification_status);
  add("verification status", std::to_string(r.verification_status),
      status.empty() ? "(no status text)" : escape_bytes(status));
  add("ratio", std::to_string(r.ratio),
      r.ratio == kNoRatio ? "None"
      : r.ratio == 0      ? "the board's RATIO"
                          : ratio_text(r.ratio) + " To 1");
  add("expire date", exact_double_text(r.expire_date), expire_date_text(r.expire_date));
  add("expiry level", exact_double_text(r.expiry_level), expiry_meaning(r.expiry_level, "level"));
  std::string expiry_status = expiry_meaning(r.expiry_status, "status");
  if (std::optional<std::int16_t> s = expiry_value(r.expiry_status)) {
    std::string text = status_text(config, *s);
    if (!text.empty()) expiry_status += " (" + escape_bytes(text) + ")";
  }
  add("expiry status", exact_double_text(r.expiry_status), expiry_status);
  add("slot marker", quoted(r.slot_marker), marker_meaning(r.slot_marker));
  add("reserved", quoted(r.reserved), "");
  add("bank end mark", exact_double_text(r.bank_end_mark),
      r.bank_end_mark == 0 ? "not yet set" : "bank used up at this many KB downloaded");
  add("account mode", quoted(r.account_mode), mode_meaning(r.account_mode));
  std::string left = bank_left_text(r);
  add("bank size", exact_double_text(r.bank_size),
      r.bank_size == kNoBank ? "no download bank"
                             : "KB" + (left.empty() ? std::string() : ", left: " + left));
  return format_table(rows, true);
}

}  // namespace quorvane::editor
