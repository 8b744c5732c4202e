#include "editor/listing.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>

#include "common/dates.h"
#include "common/numbers.h"
#include "common/text.h"
#include "editor/text_form.h"
#include "editor/values.h"

namespace quorvane::editor {
namespace {

constexpr std::int16_t kNoRatio = 999;
constexpr double kNoBank = -1;

// Mode R still counts as a bank account, though its bank is used up; bank_left_text and the bank
// filter both rely on that.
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
  // A stored double without a 16-bit value has no meaning to show, so the text says that instead
  // of a number.
  std::optional<std::int16_t> v = expiry_value(stored);
  if (!v) return std::string("no ") + what + " (does not fit 16 bits)";
  return std::string(what) + " " + std::to_string(*v);
}

// The name without the blanks or zero bytes that pad it.
std::string display_name(const std::string& name) {
  // The length 2 is needed: without it the literal would end at its zero byte and only blanks
  // would be stripped. A name made of padding alone gives npos and so an empty string.
  const std::size_t end = name.find_last_not_of(std::string(" \0", 2));
  return trim_left(name.substr(0, end == std::string::npos ? 0 : end + 1));
}

}  // namespace

namespace {

// A typed word for a message, cut short so a line stays short whatever was typed.
std::string word(std::string_view text) {
  // Counted in bytes before escaping, so the text shown can be longer than 24 characters.
  constexpr std::size_t kShown = 24;
  if (text.size() <= kShown) return "\"" + escape_bytes(text) + "\"";
  return "\"" + escape_bytes(text.substr(0, kShown)) + "...\"";
}

int whole_number(std::string_view key, std::string_view text, int low, int high) {
  std::optional<double> v = parse_number(text);
  // The range is tested before the cast below, because casting a double that does not fit an int
  // is undefined. "7.5" fails since its floor is 7, and NaN fails since it differs even from
  // itself.
  if (!v || *v != std::floor(*v) || *v < low || *v > high) {
    throw Refusal(std::string(key) + ": " + word(text) + " is not a whole number from " +
                  std::to_string(low) + " to " + std::to_string(high));
  }
  return static_cast<int>(*v);
}

}  // namespace

void add_filter_term(ListFilter& f, std::string_view term) {
  // Splits at the first "=", so name=A=B looks for "A=B". Without one, eq is npos and the whole
  // term becomes the key.
  const std::size_t eq = term.find('=');
  const std::string key(term.substr(0, eq));
  const std::string_view value = eq == std::string_view::npos ? "" : term.substr(eq + 1);
  const bool has_value = eq != std::string_view::npos;
  // has_value tells "bank" from "bank=": the second matches no branch and is refused as an unknown
  // filter.
  if (key == "unverified" && !has_value) {
    f.unverified = true;
  } else if (key == "bank" && !has_value) {
    f.bank = true;
  } else if (key == "name" && has_value) {
    if (value.empty()) throw Refusal("name: give the text a name holds");
    f.name = std::string(value);
  } else if (key == "level" && has_value) {
    // "10..50" sets both ends, while "..50" sets the upper one and leaves level_min as it was. A
    // plain "20" sets both ends to 20.
    const std::size_t dots = value.find("..");
    if (dots == std::string_view::npos) {
      f.level_min = f.level_max = whole_number(key, value, -32768, 32767);
    } else {
      const std::string_view low = value.substr(0, dots), high = value.substr(dots + 2);
      if (low.empty() && high.empty()) throw Refusal("level: give LOW..HIGH");
      if (!low.empty()) f.level_min = whole_number(key, low, -32768, 32767);
      if (!high.empty()) f.level_max = whole_number(key, high, -32768, 32767);
    }
  } else if (key == "status" && has_value) {
    f.status = whole_number(key, value, 0, 20);
  } else if (key == "mode" && has_value) {
    const std::string mode = upper(value);
    if (mode != "N" && mode != "Y" && mode != "R")
      throw Refusal("mode: " + word(value) + " is not N, Y or R");
    f.mode = mode;
  } else if (key == "ratio" && has_value) {
    // "none" in any case becomes 999, the stored value that ratio_text shows as "None", so passes
    // can compare plain numbers.
    f.ratio = upper(value) == "NONE" ? kNoRatio : whole_number(key, value, -32768, 32767);
  } else if (key == "expiring" && has_value) {
    f.expiring_days = whole_number(key, value, 0, 1000000);
  } else {
    throw Refusal("unknown filter " + word(term) +
                  " (name=TEXT, level=N or LOW..HIGH, status=N, mode=N|Y|R, ratio=N|none, "
                  "expiring=DAYS, unverified, bank)");
  }
}

bool passes(const MemberRecord& r, const ListFilter& f, double today) {
  // Decided before any field is read: an empty slot passes when it was asked for and no filter on
  // a member's field is set.
  if (!r.holds_member()) return f.include_empty && !f.any();
  // Both sides are folded, which makes the search ignore case, and the padding is off the name
  // first, so a search text ending in a blank cannot match it.
  if (f.name && fold_case(display_name(r.name)).find(fold_case(*f.name)) == std::string::npos)
    return false;
  if (f.level_min && r.security_level < *f.level_min) return false;
  if (f.level_max && r.security_level > *f.level_max) return false;
  if (f.status && r.verification_status != *f.status) return false;
  if (f.mode && r.account_mode != *f.mode) return false;
  if (f.ratio && r.ratio != *f.ratio) return false;
  if (f.unverified && r.verification_status != 0) return false;
  // The range test is written as a negation because both comparisons are false for NaN; the
  // negation then turns it away before days_between is called.
  if (f.expiring_days) {
    // Only a date the door can reach; NaN and huge values never expire.
    if (!(r.expire_date > 0 && r.expire_date < 1e8) ||
        days_between(today, r.expire_date) > *f.expiring_days)
      return false;
  }
  if (f.bank && !has_bank(r)) return false;
  return true;
}

SortKey sort_key(const MemberRecord& r, std::string_view key) {
  SortKey k;
  auto text = [&k](const std::string& t) {
    std::copy_n(t.begin(), std::min(t.size(), k.text.size()), k.text.begin());
  };
  if (key == "number") {
  } else if (key == "name") {
    text(fold_case(display_name(r.name)));
  } else if (key == "level") {
    k.value = r.security_level;
  } else if (key == "status") {
    k.value = r.verification_status;
  } else if (key == "ratio") {
    k.value = r.ratio;
  } else if (key == "expire") {
    // Records that never expire last.
    const double d = r.expire_date;
    k.value = d > 0 && d < 1e8 ? d : 1e9;
  } else if (key == "mode") {
    text(r.account_mode);
  } else {
    throw Refusal("unknown sort key " + word(key) +
                  " (number, name, level, status, ratio, expire, mode)");
  }
  return k;
}

void sort_records(std::vector<std::uint64_t>& numbers, const std::vector<MemberRecord>& records,
                  std::string_view key, bool reverse) {
  std::vector<std::pair<SortKey, std::uint64_t>> keyed;
  for (std::uint64_t n : numbers) keyed.push_back({sort_key(records[n - 1], key), n});
  std::sort(keyed.begin(), keyed.end());
  for (std::size_t i = 0; i < keyed.size(); ++i) numbers[i] = keyed[i].second;
  if (reverse) std::reverse(numbers.begin(), numbers.end());
}

std::string status_text(const Config& config, std::int16_t status) {
  // The status is used as an index, so a negative one or one past the configured texts gives ""
  // here. Callers read "" as no text.
  if (status < 0 || status >= static_cast<int>(config.status_texts.size())) return "";
  return config.status_texts[static_cast<std::size_t>(status)];
}

std::string ratio_text(std::int16_t ratio) {
  return ratio == kNoRatio ? "None" : std::to_string(ratio);
}

std::string bank_left_text(const MemberRecord& r) {
  // The order of the tests matters: no bank gives "", then mode R gives "0" whatever the end mark
  // says, and only then does the mark decide. With size 5000, mark 0 shows the size, and mark
  // 17000 shows "to 17000".
  if (!has_bank(r) || r.bank_size == kNoBank) return "";
  if (r.account_mode == "R") return "0";
  if (r.bank_end_mark == 0) return exact_double_text(r.bank_size);
  return "to " + exact_double_text(r.bank_end_mark);
}

std::vector<std::string> list_header() {
  // The nine titles stand in the same order as the cells of list_row; a column added to one must
  // be added to the other.
  return {"#", "NAME", "LEVEL", "STATUS", "RATIO", "EXPIRES", "MODE", "BANK KB", "SLOT"};
}

std::vector<std::string> list_row(std::uint64_t n, const MemberRecord& r, const Config& config,
                                  const TextForm& form) {
  return {std::to_string(n),
          shown_text(display_name(r.name), form),
          std::to_string(r.security_level),
          shown_text(status_text(config, r.verification_status), form),
          ratio_text(r.ratio),
          expire_date_text(r.expire_date),
          escape_bytes(r.account_mode),
          bank_left_text(r),
          escape_bytes(r.slot_marker)};
}

namespace {

// Terminal columns of a cell: its characters, UTF-8 continuation bytes not counted.
std::size_t columns(const std::string& cell) {
  std::size_t n = 0;
  // A continuation byte has 10 as its top two bits, so the two bytes C3 A9 add 1 and 0, one
  // column.
  for (char c : cell) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

void TableWriter::measure(const std::vector<std::string>& row) {
  if (!aligned_) return;
  widths_.resize(std::max(widths_.size(), row.size()), 0);
  for (std::size_t i = 0; i < row.size(); ++i) widths_[i] = std::max(widths_[i], columns(row[i]));
}

void TableWriter::write(const std::vector<std::string>& row) {
  std::string line;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i > 0) line += aligned_ ? "  " : "\t";
    line += row[i];
    if (aligned_ && i + 1 < row.size() && i < widths_.size() && widths_[i] > columns(row[i]))
      line.append(widths_[i] - columns(row[i]), ' ');
  }
  out_ << (aligned_ ? trim_right(line) : line) << '\n';
}

std::string format_table(const std::vector<std::vector<std::string>>& rows, bool aligned) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    // Never shrinks, so rows may differ in length and a short row keeps the widths found so far.
    widths.resize(std::max(widths.size(), row.size()), 0);
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], columns(row[i]));
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) line += aligned ? "  " : "\t";
      line += row[i];
      // The last cell gets no padding. Widths are the maximum over all rows, so the subtraction
      // cannot go below zero: width 8 and a cell of 5 columns add 3 blanks.
      if (aligned && i + 1 < row.size()) line.append(widths[i] - columns(row[i]), ' ');
    }
    // An empty last cell would leave blanks at the line's end, so aligned lines are trimmed.
    // Tabbed lines are not, which keeps their count of cells.
    out += aligned ? trim_right(line) : line;
    out += '\n';
  }
  return out;
}

std::string show_record(std::uint64_t n, const MemberRecord& r, const Config& config,
                        const TextForm& form) {
  std::vector<std::vector<std::string>> rows;
  auto add = [&rows](std::string field, std::string raw, std::string meaning) {
    rows.push_back({std::move(field), std::move(raw), std::move(meaning)});
  };
  add("record", std::to_string(n), "");
  // The raw value is quoted with its padding, and the trimmed text stands beside it.
  add("name", quoted(r.name), shown_text(trim(r.name), form));
  add("security level", std::to_string(r.security_level), "");
  std::string status = status_text(config, r.verification_status);
  add("verification status", std::to_string(r.verification_status),
      status.empty() ? "(no status text)" : shown_text(status, form));
  // 999 and 0 have their own meanings; any other ratio, say 30, reads "30 To 1".
  add("ratio", std::to_string(r.ratio),
      r.ratio == kNoRatio ? "None"
      : r.ratio == 0      ? "the board's RATIO"
                          : ratio_text(r.ratio) + " To 1");
  add("expire date", exact_double_text(r.expire_date), expire_date_text(r.expire_date));
  add("expiry level", exact_double_text(r.expiry_level), expiry_meaning(r.expiry_level, "level"));
  std::string expiry_status = expiry_meaning(r.expiry_status, "status");
  // The status text is added only when the stored value fits 16 bits and the configuration has a
  // text for it.
  if (std::optional<std::int16_t> s = expiry_value(r.expiry_status)) {
    std::string text = status_text(config, *s);
    if (!text.empty()) expiry_status += " (" + shown_text(text, form) + ")";
  }
  add("expiry status", exact_double_text(r.expiry_status), expiry_status);
  add("slot marker", quoted(r.slot_marker), marker_meaning(r.slot_marker));
  add("reserved", quoted(r.reserved), "");
  add("bank end mark", exact_double_text(r.bank_end_mark),
      r.bank_end_mark == 0 ? "not yet set" : "bank used up at this many KB downloaded");
  add("account mode", quoted(r.account_mode), mode_meaning(r.account_mode));
  std::string left = bank_left_text(r);
  // A size can be stored on an account whose mode has no bank; left is then empty and the meaning
  // is just "KB".
  add("bank size", exact_double_text(r.bank_size),
      r.bank_size == kNoBank ? "no download bank"
                             : "KB" + (left.empty() ? std::string() : ", left: " + left));
  return format_table(rows, true);
}

}  // namespace quorvane::editor
