#include "common/door_file.h"

#include <algorithm>
#include <cmath>

#include "common/board_files.h"
#include "common/numbers.h"
#include "common/text.h"
#include "platform/durable.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/record_file.h"

namespace quorvane {

namespace {
constexpr std::string_view kLogIndent = "        ";
}  // namespace

double DoorFile::value(DoorLine n) const { return numeric_value(line(n)); }

bool DoorFile::colour_mode() const { return starts_with(line(DoorLine::kColourFlag), "TRUE"); }

// User number 0 is record 1, so the result is one higher than the line. The upper limit keeps that
// result within a signed 32-bit number, at most 2147483647. Negative numbers and fractions give
// nullopt.
std::optional<long long> DoorFile::member_record_number() const {
  const std::string& text = line(DoorLine::kUserNumber);
  if (!has_number(text)) return std::nullopt;
  double v = numeric_value(text);
  if (!std::isfinite(v) || v < 0 || v != std::floor(v) || v > 2147483646.0) return std::nullopt;
  return static_cast<long long>(v) + 1;
}

// Every name in the host directory is built from the host directory line, so a line that
// names no directory (a NUL in it) stops here, before any file is opened under a cut-short name.
std::string DoorFile::host_directory() const {
  return path_from_text(line(DoorLine::kHostDirectory),
                        door_line_text(DoorLine::kHostDirectory) + " of the door file");
}

// The file name is appended as it is; no separator is added here.
std::string DoorFile::daily_limits_path() const {
  return host_directory() + board_files::kDailyLimitsFile;
}

std::string DoorFile::caller_log_path() const {
  return trim(host_directory()) + board_files::kCallerLog;
}

DoorFile read_door_file(const std::string& path) {
  return door_file_from_lines(read_lines_creating(path));
}

DoorFile door_file_from_lines(std::vector<std::string> lines) {
  DoorFile door;
  // Holds the real line count, so a short file can be told from one with blank lines.
  door.lines_read = static_cast<int>(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i < static_cast<std::size_t>(kDoorLineCount)) {
      door.lines[i] = trim(lines[i]);
    } else {
      // Extra lines are moved in untrimmed, so door_file_text gives them back as they were read.
      door.extra_lines.push_back(std::move(lines[i]));
    }
  }
  return door;
}

std::string door_file_text(const DoorFile& door) {
  std::string text = join_lines(door.lines);
  text += join_lines(door.extra_lines);
  return text;
}

void write_door_file(const std::string& path, const DoorFile& door, bool flush_name) {
  if (flush_name) {
    rewrite_file(path, door_file_text(door));
  } else {
    rewrite_file_name_unflushed(path, door_file_text(door));
  }
}

// Returns the line as logged, with its eight leading blanks.
std::string append_caller_log(const std::string& caller_log_path, std::string_view text) {
  std::string line = std::string(kLogIndent) + std::string(text);
  append_line_flushed_later(caller_log_path, line);
  return line;
}

}  // namespace quorvane
