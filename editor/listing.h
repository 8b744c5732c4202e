// What `list` and `show` print: the filters, one row per record, aligned or tab-separated
// tables, and one record's every field decoded beside its raw value.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/config.h"
#include "common/member_record.h"
#include "editor/text_form.h"

namespace quorvane::editor {

// Filters of `list` and `set --where`; a record must pass every one that is set. Empty
// slots are left out unless `include_empty` is set and no filter of a member's field is.
struct ListFilter {
  std::optional<std::string> name;          // name holds this text (code page 437, any case)
  std::optional<int> level_min, level_max;  // security level within (inclusive)
  std::optional<int> status;                // verification status equals
  std::optional<std::string> mode;          // account mode equals
  std::optional<int> ratio;                 // ratio equals (999 for none)
  bool unverified = false;                  // verification status 0
  std::optional<long> expiring_days;        // expire date set and at most this many days away
  bool bank = false;                        // download-bank account (mode Y or R)
  bool include_empty = false;               // empty slots too

  bool any() const {
    return name || level_min || level_max || status || mode || ratio || unverified ||
           expiring_days || bank;
  }
};

// Adds one filter term to `filter`: name=TEXT, level=N or level=LOW..HIGH (either end may be
// left out), status=N, mode=N|Y|R, ratio=N|none, expiring=DAYS, unverified, bank. `name` is
// code page 437 already. Throws Refusal (one short line naming the term) for anything else.
void add_filter_term(ListFilter& filter, std::string_view term);

// `today` is YYYYMMDD.
bool passes(const MemberRecord& r, const ListFilter& filter, double today);

// Orders of `list --sort`: number (the default), name, level, status, ratio, expire, mode;
// records of one key in number order. A key is small, so that a large board's list keeps
// one per listed record and no more. Throws Refusal for another key.
struct SortKey {
  std::array<unsigned char, kNameWidth> text{};
  double value = 0;
  auto operator<=>(const SortKey&) const = default;
};
SortKey sort_key(const MemberRecord& r, std::string_view key);
void sort_records(std::vector<std::uint64_t>& numbers, const std::vector<MemberRecord>& records,
                  std::string_view key, bool reverse);

std::string status_text(const Config& config, std::int16_t status);
std::string ratio_text(std::int16_t ratio);  // "None" for 999
// Kilobytes left in a download bank: all of it before the bank's first call, 0 once used up,
// otherwise the counter value it lasts to ("to 17000"); "" without a bank.
std::string bank_left_text(const MemberRecord& r);

std::vector<std::string> list_header();
// Names and texts in `form` (the terminal's characters or escapes).
std::vector<std::string> list_row(std::uint64_t n, const MemberRecord& r, const Config& config,
                                  const TextForm& form = TextForm());
// A table written row by row: joined by tabs, or (aligned, on a terminal) padded to the
// widths measured first over every row.
class TableWriter {
 public:
  TableWriter(bool aligned, std::ostream& out) : aligned_(aligned), out_(out) {}
  bool aligned() const { return aligned_; }
  void measure(const std::vector<std::string>& row);
  void write(const std::vector<std::string>& row);

 private:
  bool aligned_;
  std::ostream& out_;
  std::vector<std::size_t> widths_;
};

// Columns padded to their widest cell (terminal) or joined by tabs; each row ends in "\n".
std::string format_table(const std::vector<std::vector<std::string>>& rows, bool aligned);

// Every field of record n, one per line: its name, its raw value and what it means.
std::string show_record(std::uint64_t n, const MemberRecord& r, const Config& config,
                        const TextForm& form = TextForm());

}  // namespace quorvane::editor
