#include "door/upload_removal.h"

#include <algorithm>

#include "common/door_file.h"
#include "common/member_record.h"
#include "common/numbers.h"
#include "common/text.h"
#include "door/call_state.h"
#include "door/notices.h"
#include "platform/files.h"
#include "platform/lock.h"

namespace quorvane {
namespace {

constexpr std::string_view kLogStart = "Removed Upload Credit of";
constexpr std::string_view kLogMiddle = " files, totalling ";
constexpr std::string_view kLogEnd = " bytes.";

// The field up to the next ":" from `from`, which must hold at least one character.
// Returns the position after that ":", or npos.
std::size_t next_field(std::string_view line, std::size_t from, std::string_view* field) {
  const std::size_t colon = line.find(':', from);
  if (colon == std::string_view::npos || colon == from) return std::string_view::npos;
  *field = line.substr(from, colon - from);
  return colon + 1;
}

}  // namespace

std::optional<RemovalEntry> parse_removal_line(std::string_view line, std::string_view caller) {
  std::string_view name, files, kilobytes;
  std::size_t pos = next_field(line, 0, &name);
  if (pos == std::string_view::npos || !names_match(name, caller)) return std::nullopt;
  pos = next_field(line, pos, &files);
  if (pos == std::string_view::npos) return std::nullopt;
  pos = next_field(line, pos, &kilobytes);
  if (pos == std::string_view::npos) return std::nullopt;
  return RemovalEntry{numeric_value(files), numeric_value(kilobytes)};
}

RemovalScan scan_removal_list(const std::vector<std::string>& lines, std::string_view caller_name) {
  const std::string caller = upper(caller_name);
  RemovalScan scan;
  for (const std::string& raw : lines) {
    std::string line = upper(trim(raw));
    if (std::optional<RemovalEntry> entry = parse_removal_line(line, caller)) {
      scan.removed.files += entry->files;
      scan.removed.kilobytes += entry->kilobytes;
    } else {
      scan.kept_lines.push_back(std::move(line));
    }
  }
  return scan;
}

std::string lowered_counter(double counter, double removed) {
  return double_text(std::max(counter - removed, 1.0), NumberForm::kPlain);
}

std::string removal_log_text(const RemovalEntry& removed) {
  return std::string(kLogStart) + double_text(removed.files, NumberForm::kLeadingBlank) +
         std::string(kLogMiddle) + removed_bytes_text(removed.kilobytes) + std::string(kLogEnd);
}

void remove_upload_credit(CallState& state) {
  const std::string& list = state.removal_list_name;
  RemovalScan scan;
  {
    // Other nodes take their own entries out of the same list; the read and the rewrite
    // are one step under the list's lock.
    FileLock lock(list);
    ensure_file_exists(list);
    const std::string old_contents = read_file(list);
    scan = scan_removal_list(split_lines(old_contents), state.door.line(DoorLine::kUserName));
    const std::string new_contents = join_lines(scan.kept_lines);
    // The same bytes need no rewrite (and no flush to disk on every call).
    if (new_contents != old_contents) rewrite_file(list, new_contents);
  }

  const RemovalEntry& removed = scan.removed;
  bool lowered = false;
  if (removed.files > 0) {
    std::string& line = state.door.line(DoorLine::kFilesUploaded);
    line = lowered_counter(numeric_value(line), removed.files);
    lowered = true;
  }
  if (removed.kilobytes > 0) {
    std::string& line = state.door.line(DoorLine::kKilobytesUploaded);
    line = lowered_counter(numeric_value(line), removed.kilobytes);
    lowered = true;
  }
  if (!lowered) return;
  write_upload_removal_notice(state, removed.files, removed.kilobytes);
  append_caller_log(state.door.caller_log_path(), removal_log_text(removed));
}

}  // namespace quorvane
