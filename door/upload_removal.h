// Upload credit removal: the sysop's entries in the upload removal list VORNAXIL.RMV are
// taken out of the list for the calling member and lowered from the door file's upload
// counters, with a notice for the caller and a caller-log line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

struct CallState;

// One counted entry: files and kilobytes to remove.
struct RemovalEntry {
  double files = 0;
  double kilobytes = 0;
};

// The entry a list line gives for the caller, or nothing: the line parses
// (common/list_lines.h) and its name field is the caller's whole name.
std::optional<RemovalEntry> removal_entry_for(std::string_view raw, std::string_view caller);

// The whole list for one caller: the sums of the counted lines and every other line, empty
// ones included, in its trimmed upper-case form. A caller's name holding ":" or "|" counts
// no line.
struct RemovalScan {
  RemovalEntry removed;
  std::vector<std::string> kept_lines;
  std::vector<std::string> taken_lines;  // the counted lines, trimmed and upper-cased
};
RemovalScan scan_removal_list(const std::vector<std::string>& lines, std::string_view caller_name);

// A counter lowered by `removed`, never below 1, written plainly.
std::string lowered_counter(double counter, double removed);

// "Removed Upload Credit of 2 files, totalling 750,000 bytes."
std::string removal_log_text(const RemovalEntry& removed);

// Runs once per call inside the connect display, between the phone line and the uploads
// line. Takes the caller's lines out of the list under its lock (kept in a recovery file
// until the door file is written back: state.taken_removals), then lowers the uploaded
// files and kilobytes door lines in memory, writes the notice and logs the removal. Shows
// nothing.
void remove_upload_credit(CallState& state);

// The door file that carries the lowered counters is durable: the taken lines are done with.
void settle_upload_removal(CallState& state);
// The call ends before that: the taken lines go back into the list.
void return_upload_removal(CallState& state);

}  // namespace quorvane
