// What `list` and `show` print: the filters, one row per record, aligned or tab-separated
// tables, and one record's every field decoded beside its raw value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/member_record.h"

namespace quorvane::editor {

// Filters of `list`; a record must pass every one that is set. Any filter at all limits the
// list to member ("99") records.
struct ListFilter {
  std::optional<int> level;           // security level equals
  bool unverified = false;            // verification status 0
  std::optional<long> expiring_days;  // expire date set and at most this many days away
  bool bank = false;                  // download-bank account (mode Y or R)

  bool any() const { return level || unverified || expiring_days || bank; }
};

// `today` is YYYYMMDD.
bool passes(const MemberRecord& r, const ListFilter& filter, double today);

std::string status_text(const Config& config, std::int16_t status);
std::string ratio_text(std::int16_t ratio);  // "None" for 999
// Kilobytes left in a download bank: all of it before the bank's first call, 0 once used up,
// otherwise the counter value it lasts to ("to 17000"); "" without a bank.
std::string bank_left_text(const MemberRecord& r);

std::vector<std::string> list_header();
std::vector<std::string> list_row(std::uint64_t n, const MemberRecord& r, const Config& config);
// Columns padded to their widest cell (terminal) or joined by tabs; each row ends in "\n".
std::string format_table(const std::vector<std::vector<std::string>>& rows, bool aligned);

// Every field of record n, one per line: its name, its raw value and what it means.
std::string show_record(std::uint64_t n, const MemberRecord& r, const Config& config);

}  // namespace quorvane::editor
