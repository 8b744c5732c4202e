#include "editor/writes.h"

#include <cstdio>
#include <ostream>
#include <set>

#include "common/taken_lines.h"
#include "common/text.h"
#include "editor/board.h"
#include "editor/change_log.h"
#include "editor/exchange.h"
#include "editor/values.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace quorvane::editor {

std::string record_label(std::uint64_t n, const MemberRecord& r, const Session& session) {
  return "#" + std::to_string(n) + " \"" + shown_text(trim(r.name), session.text) + "\"";
}

std::size_t write_records(MemberFile& file, const std::vector<RecordChange>& changes,
                          const Session& session, std::ostream& out) {
  std::vector<Change> logged;
  std::size_t changed = 0;
  for (const RecordChange& c : changes) {
    const std::vector<std::string> fields = differing_fields(c.before, c.after);
    if (fields.empty()) continue;
    ++changed;
    for (const std::string& f : fields) {
      const std::string old_text = field_text(c.before, f), new_text = field_text(c.after, f);
      out << record_label(c.n, c.before, session) << ": " << f << " " << old_text << " -> "
          << new_text << "\n";
      logged.push_back({kMemberFileName, "#" + std::to_string(c.n), f, old_text, new_text});
    }
  }
  if (session.dry_run || logged.empty()) return changed;
  log_changes(session, logged);
  for (const RecordChange& c : changes) {
    if (c.before != c.after) file.write(c.n, c.after);
  }
  file.sync();
  return changed;
}

std::string replace_member_file(const std::string& old_bytes, const std::string& bytes,
                                const Session& session) {
  if (session.dry_run) return "";
  const LocalTime t = now();
  char name[64];
  std::snprintf(name, sizeof name, "%s.%04d%02d%02d-%02d%02d%02d.BAK", kMemberFileName, t.year,
                t.month, t.day, t.hour, t.minute, t.second);
  std::string backup = name;
  for (int k = 2; file_exists(backup); ++k) backup = std::string(name) + "." + std::to_string(k);
  rewrite_file(backup, old_bytes);
  log_changes(session, {{kMemberFileName, "*", "file", backup, fingerprint_of(bytes)}});
  rewrite_file(kMemberFileName, bytes);
  return backup;
}

void append_list_line(const std::string& list, const std::string& line, const Session& session,
                      std::ostream& out) {
  out << list << ": + " << shown_text(line, session.text) << "\n";
  if (session.dry_run) return;
  log_changes(session, {{list, "-", "line", "", escape_bytes(line)}});
  append_line(list, line);
}

namespace {

// The lines the edit keeps, each removed one shown and logged.
std::vector<std::string> edited_lines(const std::string& list,
                                      const std::vector<std::string>& lines, const ListEdit& edit,
                                      const Session& session, std::ostream& out) {
  const std::set<std::size_t> gone(edit.removed.begin(), edit.removed.end());
  std::vector<std::string> kept;
  std::vector<Change> logged;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!gone.count(i)) {
      kept.push_back(lines[i]);
      continue;
    }
    out << list << ": - " << shown_text(lines[i], session.text) << "\n";
    logged.push_back({list, "-", "line", escape_bytes(lines[i]), ""});
  }
  for (const std::string& line : edit.appended) {
    out << list << ": + " << shown_text(line, session.text) << "\n";
    logged.push_back({list, "-", "line", "", escape_bytes(line)});
    kept.push_back(line);
  }
  if (!session.dry_run && !logged.empty()) log_changes(session, logged);
  return kept;
}

}  // namespace

ListEdit edit_list(const std::string& list, const ListDecision& decide, const Session& session,
                   std::ostream& out) {
  ListEdit edit;
  if (session.dry_run) {
    std::vector<std::string> lines;
    if (file_exists(list)) {
      BoardLock lock(list, session, BoardLock::Use::kRead);
      lines = read_lines(list);
    }
    edit = decide(lines);
    edited_lines(list, lines, edit, session, out);
    return edit;
  }
  ListAccess access;
  access.wait = lock_wait_of(session);
  access.note = [&session](const std::string& line) {
    if (session.notes) *session.notes << "bracklen: " << line << "\n";
  };
  TakenLines::rewrite(
      list,
      [&](const std::vector<std::string>& lines) -> std::optional<std::vector<std::string>> {
        edit = decide(lines);
        if (edit.removed.empty() && edit.appended.empty()) return std::nullopt;
        return edited_lines(list, lines, edit, session, out);
      },
      access);
  return edit;
}

}  // namespace quorvane::editor
