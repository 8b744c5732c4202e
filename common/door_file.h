// The host's door file (lines 1..50 trimmed; the host's lines past 50 kept), the node file
// field that names the notice directory, and the caller log.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

constexpr int kDoorLineCount = 50;

struct DoorFile {
  std::vector<std::string> lines = std::vector<std::string>(kDoorLineCount);  // [0] is line 1
  std::vector<std::string> extra_lines;  // the host's lines past 50, untouched
  int lines_read = 0;

  std::string& line(int n) { return lines.at(n - 1); }
  const std::string& line(int n) const { return lines.at(n - 1); }
  double value(int n) const;  // numeric value of line n

  bool colour_mode() const;  // line 10 begins with "TRUE"
  // Line 1 + 1, or nullopt when line 1 holds no usable user number (empty, negative,
  // not a number, not whole).
  std::optional<long long> member_record_number() const;
  std::string host_directory() const;  // line 9 as held
  std::string daily_limits_path() const;
  std::string caller_log_path() const;
};

// Ensures the file exists, then reads it. Does not apply the fewer-than-four-lines rule;
// the caller checks lines_read.
DoorFile read_door_file(const std::string& path);
// Lines 1..50 then the extra lines, each with CR LF; a durable rewrite keeping permissions.
void write_door_file(const std::string& path, const DoorFile& door);
std::string door_file_text(const DoorFile& door);

// SFNODE.DAT in the host directory (created empty when missing): the notice directory text.
std::string read_notice_directory(const std::string& host_directory);
std::string notice_directory_from_record(std::string_view record);

// Appends eight blanks + text + CR LF as one write; returns the line as appended (no CR LF).
std::string append_caller_log(const std::string& caller_log_path, std::string_view text);

}  // namespace quorvane
