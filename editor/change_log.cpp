/*
 * Writes the change log, reads it back, and picks out the run that undo should reverse.
 * log_changes puts the changes of one run under one ID, read_change_log splits the lines into
 * entries again, and last_change works on that list alone. An undone run is not marked in place: a
 * later entry with the command "undo ID" hides it. Nothing here takes a lock, so a caller that
 * reads and then appends must hold one itself.
 */
#include "editor/change_log.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <set>

#include "common/text.h"
#include "editor/board.h"
#include "editor/values.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace quorvane::editor {
namespace {

constexpr std::string_view kUndoPrefix = "undo ";

std::string account_name() {
  if (const passwd* pw = getpwuid(geteuid())) return pw->pw_name;
  return std::to_string(geteuid());
}

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = line.find('\t', start);
    // Two tabs in a row give an empty field, so an empty OLD or NEW still keeps its place.
    out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return out;
    start = tab + 1;
  }
}

}  // namespace

std::string log_changes(const Session& session, const std::vector<Change>& changes) {
  const LocalTime t = now();
  char stamp[32], id[48];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  // Runs within the same second differ in the process number after the dash, so last_change does
  // not take them for one.
  std::snprintf(id, sizeof id, "%04d%02d%02d%02d%02d%02d-%ld", t.year, t.month, t.day, t.hour,
                t.minute, t.second, static_cast<long>(getpid()));
  const std::string head = std::string(id) + "\t" + stamp + "\t" + escape_bytes(account_name()) +
                           "\t" + escape_bytes(session.command) + "\t";
  std::string text;
  for (const Change& c : changes) {
    // These five texts go in as given and must come already escaped: a raw tab would make a tenth
    // field, and read_change_log passes such a line over.
    text += head + c.file + "\t" + c.record + "\t" + c.field + "\t" + c.old_text + "\t" +
            c.new_text + "\r\n";
  }
  if (!text.empty()) append_bytes(kChangeLogName, text);
  return id;
}

std::vector<LogEntry> read_change_log() {
  std::vector<LogEntry> out;
  if (!file_exists(kChangeLogName)) return out;
  for (const std::string& line : read_lines(kChangeLogName)) {
    const std::vector<std::string> f = split_tabs(line);
    if (f.size() != 9) continue;
    std::optional<std::string> command = unescape_bytes(f[3]);
    out.push_back({f[0], f[1], f[2], command.value_or(f[3]), {f[4], f[5], f[6], f[7], f[8]}});
  }
  return out;
}

std::vector<LogEntry> last_change(const std::vector<LogEntry>& log) {
  std::set<std::string> undone;
  for (const LogEntry& e : log) {
    if (starts_with(e.command, kUndoPrefix)) undone.insert(e.command.substr(kUndoPrefix.size()));
  }
  std::vector<LogEntry> out;
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    if (starts_with(it->command, kUndoPrefix) || undone.count(it->id)) continue;
    // Going backwards, the first entry that counts fixes the ID and the next other ID ends the
    // run. Inserting at the front restores the log's order.
    if (!out.empty() && it->id != out.front().id) break;
    out.insert(out.begin(), *it);
  }
  return out;
}

}  // namespace quorvane::editor
