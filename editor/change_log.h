// VORNAXIL.LOG, the editor's change log: every value a command changed, with its old value,
// so that a slip can be seen and `undo` can put it back. One tab-separated line per field:
//   ID  TIME  ACCOUNT  COMMAND  FILE  RECORD  NAME  SLOT  FIELD  OLD  NEW  CHECK
// where ID names one run's changes (time, process id and a part unique to the machine),
// RECORD is "#N" (member file), "-" (a list file's line) or "*" (the whole member file),
// NAME and SLOT the record's name and slot marker when it was changed, FIELD a record field,
// "line" (a list file line), "file" (a whole member file replaced; OLD is then its backup's
// name) or "none" (a change found already back, marked undone), and texts are escaped
// (escape_bytes). CHECK is a keyed checksum of the line: the key (VORNAXIL.KEY) lies beside
// the member file with its owner and mode, so a line the editor did not write is known.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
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
  std::string name;  // the record's name and slot marker, escaped (member records only)
  std::string slot;
};

struct LogEntry {
  std::string id, time, account, command;
  Change change;
};

// The log's entries in order and how many of its lines were passed over (not an entry, or
// not written by this board's editor).
struct ChangeLog {
  std::vector<LogEntry> entries;
  std::size_t passed_over = 0;
};

// Appends the changes of one run under one new ID, in one write that is on disk when this
// returns (the log's directory too when the log is new); returns the ID.
// `id`: the run's ID when it logs its change in several appends ("": a new one).
std::string log_changes(const Session& session, const std::vector<Change>& changes,
                        const std::string& id = "");

// The log's entries; none when there is no log. Refuses a log or key that another account
// than the member file's may write.
ChangeLog read_change_log();

// Visits the log's entries in order, a part of the log at a time (a long log is never held
// whole); returns how many lines were passed over. Refuses a log or key that another account
// than the member file's may write.
std::size_t each_log_entry(const std::function<void(LogEntry&&)>& visit);

// The entries of the last change in the log that is neither undone nor one of `skipped`,
// oldest first; none when there is none. `passed_over` as each_log_entry gives it.
std::vector<LogEntry> last_change_in_log(const std::set<std::string>& skipped,
                                         std::size_t& passed_over);

// The first entry of the last change in the log that is neither undone nor one of `skipped`
// (its id, time and command); none when there is none. Only the changes' ids are held.
std::optional<LogEntry> last_change_head(const std::set<std::string>& skipped,
                                         std::size_t& passed_over);

// Visits the entries of change `id` in order (an undo's own entries excepted), a part of the
// log at a time, so that a change of any size is never held whole.
void each_entry_of_change(const std::string& id, const std::function<void(LogEntry&&)>& visit);

// The entries of the last change that has not been undone, oldest first (none when there is
// none). An undo's own entries carry the command "undo ID" and are never undone themselves.
std::vector<LogEntry> last_change(const std::vector<LogEntry>& log);

// A keyed 64-bit checksum (SipHash-2-4) of `text` with a 16-byte key, as 16 hex digits.
std::string keyed_checksum(const std::string& key, std::string_view text);

// The ID of this run's changes: YYYYMMDDhhmmss-PID-MACHINE.
std::string change_id();

}  // namespace quorvane::editor
