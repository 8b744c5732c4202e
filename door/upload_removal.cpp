#include "door/upload_removal.h"

#include <algorithm>

#include "common/door_file.h"
#include "common/list_lines.h"
#include "common/numbers.h"
#include "common/taken_lines.h"
#include "common/text.h"
#include "door/call_state.h"
#include "door/notices.h"
#include "platform/files.h"

namespace quorvane {
namespace {

constexpr std::string_view kLogStart = "Removed Upload Credit of";
constexpr std::string_view kLogMiddle = " files, totalling ";
constexpr std::string_view kLogEnd = " bytes.";

}  // namespace

std::optional<RemovalEntry> removal_entry_for(std::string_view raw, std::string_view caller) {
  const std::optional<RemovalLine> line = parse_removal_line(raw);
  if (!line || !names_caller(line->name, caller)) return std::nullopt;
  return RemovalEntry{numeric_value(line->files), numeric_value(line->kilobytes)};
}

RemovalScan scan_removal_list(const std::vector<std::string>& lines, std::string_view caller_name) {
  const bool takes = !holds_separator(caller_name, kRemovalSeparators);
  RemovalScan scan;
  for (const std::string& raw : lines) {
    std::string line = upper(trim(raw));
    if (std::optional<RemovalEntry> entry =
            takes ? removal_entry_for(line, caller_name) : std::nullopt) {
      scan.removed.files += entry->files;
      scan.removed.kilobytes += entry->kilobytes;
      scan.taken_lines.push_back(std::move(line));
    } else {
      scan.kept_lines.push_back(std::move(line));
    }
  }
  return scan;
}

std::string lowered_counter(double counter, double removed) {
  // 10 less 3 gives 7, while 2 less 5 gives 1; a counter of 0 also comes out as 1.
  return double_text(std::max(counter - removed, 1.0), NumberForm::kPlain);
}

std::string removal_log_text(const RemovalEntry& removed) {
  return std::string(kLogStart) + double_text(removed.files, NumberForm::kLeadingBlank) +
         std::string(kLogMiddle) + removed_bytes_text(removed.kilobytes) + std::string(kLogEnd);
}

void remove_upload_credit(CallState& state) {
  RemovalScan scan;
  const std::string& caller = state.door.line(DoorLine::kUserName);
  ListAccess access;
  access.note = [&state](const std::string& line) {
    append_line(state.fatal_error_file_name, line);
  };
  if (holds_separator(caller, kRemovalSeparators))
    access.note(separator_name_text(state.removal_list_name, caller));
  // Other nodes take their own entries out of the same list; the read and the rewrite are
  // one step under the list's lock. The same bytes need no rewrite (and no flush).
  state.taken_removals = TakenLines::take(
      state.removal_list_name,
      [&](const std::vector<std::string>& lines) {
        scan = scan_removal_list(lines, caller);
        return TakenLines::Split{scan.taken_lines, scan.kept_lines, !scan.taken_lines.empty()};
      },
      access);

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

void settle_upload_removal(CallState& state) {
  if (state.taken_removals) state.taken_removals->settle();
  state.taken_removals.reset();
}

void return_upload_removal(CallState& state) {
  if (!state.taken_removals) return;
  // Emptying the state's pointer before the undo makes a later settle or second return do nothing.
  std::shared_ptr<TakenLines> taken = std::move(state.taken_removals);
  taken->undo();  // the next take counts the lines again
}

}  // namespace quorvane
