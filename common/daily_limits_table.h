// The host's daily limits table DAILYLMT.DAT, as the call reads and writes it: one line per
// security level, its first field the level. Two layouts: positional (comma-separated fields
// by number) and keyword (a table that holds "MPC" somewhere: KEY=value entries).
#pragma once

#include <cstddef>
#include <string_view>

namespace quorvane::daily_limits_table {

// A table holding this text anywhere is in the keyword layout.
constexpr std::string_view kKeywordMarker = "MPC";

// Positional layout: the field numbers (from 1) the call reads and writes.
constexpr int kFilesPerDayField = 4;  // downloads per day
constexpr int kBytesPerDayField = 7;  // download bytes per day
constexpr int kRatioFlagField = 11;   // "N": the host applies no ratio of its own

// Keyword layout: a level line holds at least this many entries, the level included, and
// the keys the call reads and writes.
constexpr std::size_t kKeywordEntries = 20;
constexpr std::string_view kFilesPerDayKey = "DLPD";
constexpr std::string_view kKilobytesPerDayKey = "KB";
constexpr std::string_view kVwrKey = "VWR";
constexpr std::string_view kVerKey = "VER";

// The single-precision 0.001 the host's kilobyte counts are made with.
constexpr double kKilobyteFactor = static_cast<double>(0.001f);

}  // namespace quorvane::daily_limits_table
