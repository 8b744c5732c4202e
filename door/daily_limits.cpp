#include "door/daily_limits.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "common/daily_limits_table.h"
#include "common/numbers.h"
#include "common/text.h"
#include "door/terminal/terminal.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/lock.h"

namespace quorvane {

namespace {

using namespace daily_limits_table;

constexpr std::string_view kLevelNotFound = "LEVEL NOT FOUND IN Dailylmt.dat";
constexpr std::string_view kTableMissing = " not found: daily limits are not adjusted";
constexpr std::string_view kTableUnreadable = ": daily limits are not adjusted";

struct Entry {
  std::string key;
  double value = 0;
};

// Key and value of a keyword entry, or nothing when it holds no "=".
std::optional<Entry> keyword_entry(std::string_view entry) {
  std::size_t eq = entry.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  // Only blanks to the right of the key go: "KB =500" yields the key "KB", while " KB=500" keeps
  // its leading blank, matches no known key and is written back as it was.
  return Entry{trim_right(entry.substr(0, eq)), numeric_value(entry.substr(eq + 1))};
}

std::string decimal(double value) { return double_text(value, NumberForm::kPlain); }

void show_local(CallState& state, std::string_view text) {
  if (state.terminal != nullptr) state.terminal->local_line(text);
}

// The table's lines, or nothing (reported locally) when it is missing or unreadable.
std::optional<std::vector<std::string>> read_table(CallState& state, const std::string& path) {
  // A missing file gets its own wording; other read failures arrive as FatalError, whose text
  // opens the message. Both end as nullopt, so callers have one case to handle.
  if (!file_exists(path)) {
    show_local(state, path + std::string(kTableMissing));
    return std::nullopt;
  }
  try {
    return read_lines(path);
  } catch (const FatalError& e) {
    show_local(state, std::string(e.what()) + std::string(kTableUnreadable));
    return std::nullopt;
  }
}

}  // namespace

std::string normalise_table_line(std::string_view line) { return upper(trimmed_left(line)); }

std::vector<std::string> split_commas(std::string_view line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = line.find(',', start);
    if (comma == std::string_view::npos) {
      // What follows the last comma is always added, even when empty, so the result has at least
      // one field: "10,,5," gives "10", "", "5" and "".
      fields.emplace_back(line.substr(start));
      return fields;
    }
    fields.emplace_back(line.substr(start, comma - start));
    start = comma + 1;
  }
}

bool is_level_line(std::string_view normalised_line, std::string_view level_key) {
  return trimmed(normalised_line.substr(0, normalised_line.find(','))) == level_key;
}

DailyLimits parse_daily_limits(const std::vector<std::string>& lines, std::string_view level_key) {
  DailyLimits limits;
  limits.level_key = std::string(level_key);
  limits.table_read = true;

  // Positional unless a line holding the marker comes before, or is, the level line.
  for (const std::string& raw : lines) {
    std::string line = normalise_table_line(raw);
    if (line.find(kKeywordMarker) != std::string::npos) {
      limits.layout = LimitsLayout::kKeyword;
      break;
    }
    if (is_level_line(line, level_key)) {
      limits.level_found = true;
      limits.level_fields = split_commas(line);
      limits.field_count = static_cast<int>(limits.level_fields.size());
      if (limits.field_count >= kFilesPerDayField)
        limits.files_per_day = limits.level_fields[kFilesPerDayField - 1];
      if (limits.field_count >= kBytesPerDayField)
        limits.bytes_per_day = limits.level_fields[kBytesPerDayField - 1];
      return limits;
    }
  }
  if (limits.layout == LimitsLayout::kPositional) return limits;

  auto level = std::find_if(lines.begin(), lines.end(), [&](const std::string& raw) {
    return is_level_line(normalise_table_line(raw), level_key);
  });
  if (level == lines.end()) return limits;

  limits.level_found = true;
  // Entries past the twentieth are kept and read like the others, so nothing is lost.
  limits.level_fields = split_commas(normalise_table_line(*level));
  if (limits.level_fields.size() < kKeywordEntries) limits.level_fields.resize(kKeywordEntries);
  limits.field_count = static_cast<int>(limits.level_fields.size());
  for (const std::string& text : limits.level_fields) {
    std::optional<Entry> entry = keyword_entry(text);
    if (!entry) continue;
    if (entry->key == kFilesPerDayKey)
      limits.files_per_day = decimal(entry->value);
    else if (entry->key == kKilobytesPerDayKey)
      limits.bytes_per_day = decimal(entry->value * 1000);
    else if (entry->key == kVwrKey)
      limits.vwr = entry->value;
    else if (entry->key == kVerKey)
      limits.ver = entry->value;
  }
  return limits;
}

std::string rewritten_level_line(const DailyLimits& limits) {
  std::string line;
  if (limits.layout == LimitsLayout::kPositional) {
    std::vector<std::string> fields = limits.level_fields;
    if (fields.size() >= kFilesPerDayField) fields[kFilesPerDayField - 1] = limits.files_per_day;
    if (fields.size() >= kBytesPerDayField) fields[kBytesPerDayField - 1] = limits.bytes_per_day;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) line += ',';
      line += fields[i];
    }
    return line;
  }

  // Converted once, whatever number of level lines receives it.
  double kilobytes = std::floor(numeric_value(limits.bytes_per_day) * kKilobyteFactor);
  std::string kilobytes_text = trim_left(double_text(kilobytes, NumberForm::kLeadingBlank));
  for (const std::string& text : limits.level_fields) {
    std::string written = text;
    if (std::optional<Entry> entry = keyword_entry(text)) {
      if (entry->key == kFilesPerDayKey)
        written = entry->key + "=" + trim_left(limits.files_per_day);
      else if (entry->key == kKilobytesPerDayKey)
        written = entry->key + "=" + kilobytes_text;
      else if (entry->key == kVwrKey)
        written = entry->key + "=" + decimal(limits.vwr);
      else if (entry->key == kVerKey)
        written = entry->key + "=" + decimal(limits.ver);
    }
    if (!trim(written).empty()) line += written + ",";
  }
  return line;
}

std::vector<std::string> rewrite_daily_limits(const std::vector<std::string>& lines,
                                              const DailyLimits& limits) {
  // Every level line of the caller gets the same new line.
  std::string level_line = limits.level_found ? rewritten_level_line(limits) : std::string();
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const std::string& raw : lines) {
    std::string line = normalise_table_line(raw);
    if (limits.level_found && is_level_line(line, limits.level_key)) line = level_line;
    // One trailing comma at most is removed, from other levels' rows as well as the caller's.
    if (!line.empty() && line.back() == ',') line.pop_back();
    out.push_back(std::move(line));
  }
  return out;
}

void read_daily_limits(CallState& state) {
  std::string key = trim(state.door.line(DoorLine::kSecurityLevel));
  std::string path = state.door.daily_limits_path();
  std::optional<std::vector<std::string>> lines = read_table(state, path);
  if (!lines) {
    // Starting afresh keeps values from an earlier load from lingering; only the level key is
    // filled in.
    state.limits = DailyLimits{};
    state.limits.level_key = key;
    return;
  }
  state.limits = parse_daily_limits(*lines, key);
  if (!state.limits.level_found) show_local(state, kLevelNotFound);
}

void write_back_daily_limits(CallState& state) {
  // The test is table_read, not level_found: with no row for the level, the table is still
  // rewritten in normalised form.
  if (!state.limits.table_read) return;
  std::string path = state.door.daily_limits_path();
  // Another node may have rewritten the table since it was read: read it again under the
  // lock, so its change to another level is kept.
  FileLock lock(path);
  std::optional<std::vector<std::string>> lines = read_table(state, path);
  // The table may have vanished since the load; leaving here keeps it from being created anew.
  if (!lines) return;
  rewrite_file(path, join_lines(rewrite_daily_limits(*lines, state.limits)));
}

}  // namespace quorvane
