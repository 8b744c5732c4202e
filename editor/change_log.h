// VORNAXIL.LOG, the editor's change log: every value a command changed, with its old value,
// so that a slip can be seen and `undo` can put it back. One tab-separated line per field:
//   ID  TIME  ACCOUNT  COMMAND  FILE  RECORD  FIELD  OLD  NEW
// where ID names one run's changes, RECORD is "#N" (member file) or "-" (a list file's
// line), FIELD a record field, "line" (a list file line) or "file" (a whole member file
// replaced; OLD is then its backup's name), and texts are escaped (escape_bytes).
#pragma once

#include <string>
#include <vector>

#include "editor/session.h"

namespace quorvane::editor {

struct Change {
  std::string file;
  std::string record;
  std::string field;
  std::string old_text;
  std::string new_text;
};

struct LogEntry {
  std::string id, time, account, command;
  Change change;
};

// Appends the changes of one run under one new ID, in one write; returns the ID.
std::string log_changes(const Session& session, const std::vector<Change>& changes);

// The log's entries in order (lines that are not entries are passed over); none when there
// is no log.
std::vector<LogEntry> read_change_log();

// The entries of the last change that has not been undone, oldest first (none when there is
// none). An undo's own entries carry the command "undo ID" and are never undone themselves.
std::vector<LogEntry> last_change(const std::vector<LogEntry>& log);

}  // namespace quorvane::editor
