// The host's door file (lines 1..50 trimmed; the host's lines past 50 kept), the node file
// field that names the notice directory, and the caller log.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

constexpr int kDoorLineCount = 50;

// The door lines this system reads or changes, by the host's line number; every other line
// is carried through unchanged. Only this header knows the numbers.
enum class DoorLine : int {
  kUserNumber = 1,       // the caller's user number, counted from 0
  kUserName = 2,         // the caller's user name
  kConnectionSpeed = 5,  // 0 means a local (keyboard) call
  kPortNumber = 6,       // serial port, 1 to 4
  kHostDirectory = 9,    // ends in a path separator; names are appended to it
  kColourFlag = 10,      // "TRUE..." when the caller's terminal takes colour
  kSecurityLevel = 11,
  kFilesUploaded = 12,
  kFilesDownloaded = 13,
  kPortSpeed = 20,  // used when above 2400
  kConnectNode = 24,
  kFilesToday = 26,     // files downloaded today
  kBankAllowance = 27,  // a download-bank member's daily allowance, in bytes
  kBytesToday = 28,     // bytes downloaded today
  kKilobytesUploaded = 29,
  kKilobytesDownloaded = 30,
  kPhoneNumber = 31,
  kCallingFrom = 32,
};

// How messages name a door line: "line 9".
inline std::string door_line_text(DoorLine n) {
  return "line " + std::to_string(static_cast<int>(n));
}

// Where the line stands in a list of the door file's lines ([0] is line 1).
constexpr std::size_t door_line_index(DoorLine n) { return static_cast<std::size_t>(n) - 1; }

struct DoorFile {
  std::vector<std::string> lines = std::vector<std::string>(kDoorLineCount);  // [0] is line 1
  std::vector<std::string> extra_lines;  // the host's lines past 50, untouched
  int lines_read = 0;

  std::string& line(DoorLine n) { return lines.at(door_line_index(n)); }
  const std::string& line(DoorLine n) const { return lines.at(door_line_index(n)); }
  double value(DoorLine n) const;  // numeric value of the line

  bool colour_mode() const;  // the colour flag begins with "TRUE"
  // The user number + 1, or nullopt when it is not usable (empty, negative, not a number,
  // not whole).
  std::optional<long long> member_record_number() const;
  std::string host_directory() const;  // as held
  std::string daily_limits_path() const;
  std::string caller_log_path() const;
};

// Ensures the file exists, then reads it. Does not apply the fewer-than-four-lines rule;
// the caller checks lines_read.
DoorFile read_door_file(const std::string& path);
// The door file of these lines (as split_lines gives them), lines_read their count.
DoorFile door_file_from_lines(std::vector<std::string> lines);
// Lines 1..50 then the extra lines, each with CR LF; a durable rewrite keeping permissions.
// Without `flush_name` the directory is not flushed after the rename (platform/files.h:
// rewrite_file_name_unflushed), where nothing that follows relies on the new door file.
void write_door_file(const std::string& path, const DoorFile& door, bool flush_name = true);
std::string door_file_text(const DoorFile& door);

// Appends eight blanks + text + CR LF as one write; returns the line as appended (no CR LF).
std::string append_caller_log(const std::string& caller_log_path, std::string_view text);

}  // namespace quorvane
