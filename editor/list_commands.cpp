// The commands on the two list files (queue, remove-credit, their --list and --cancel). The
// lines are read by the door's own reader (common/list_lines.h), so an entry is listed
// exactly when a call would apply it; every rewrite goes through edit_list.
#include <filesystem>
#include <ostream>

#include "common/list_lines.h"
#include "common/member_record.h"
#include "common/taken_lines.h"
#include "common/text.h"
#include "editor/board.h"
#include "editor/command_kit.h"
#include "editor/commands.h"
#include "editor/list_files.h"
#include "editor/listing.h"
#include "editor/values.h"
#include "editor/writes.h"
#include "platform/files.h"

namespace quorvane::editor {
namespace {

using Use = BoardLock::Use;

// The name a list line carries for the member a command names: the whole name the sysop
// typed when it names that member (a host may give a name longer than the record keeps, and
// a call matches the lists on the whole name), else the record's stored name.
std::string list_name_for(const std::string& who, const Session& session) {
  require_member_file();
  BoardLock lock(kMemberFileName, session, Use::kRead);
  MemberFile file(kMemberFileName);
  const std::string stored = stored_member_name(file.read(find_record(file, who)).name);
  const std::string typed = upper(trim(who));
  if (typed.size() > stored.size() && names_match(typed, upper(stored))) return typed;
  return stored;
}

// Lines about what was left alone beside a list go to the session's notes.
ListAccess notes_of(const Session& session) {
  ListAccess access;
  access.note = [&session](const std::string& line) { note(session, line); };
  return access;
}

// The queue holds full paths: a relative one is taken from the data directory, where the
// door runs too. DOS paths ("C:\...") are the host's and stay as given.
std::string full_path(const std::string& path) {
  const bool dos = path.size() >= 2 && path[1] == ':';
  if (dos || path.empty() || path.front() == '/') return path;
  return (std::filesystem::current_path() / path).lexically_normal().string();
}

const char* list_name(ListFile list) {
  return list == ListFile::kQueue ? kQueueFileName : kRemovalListName;
}

// An entry a call would apply: its name field as the call compares it, and the line's own
// text of the name, then of the path, description and flag (queue) or of the files,
// kilobytes and note (removal list).
struct Entry {
  std::string name;
  std::string shown[4];
};

std::optional<Entry> entry_of(ListFile list, const std::string& raw) {
  const bool queue = list == ListFile::kQueue;
  std::string name;
  if (queue) {
    const std::optional<QueueLine> q = parse_queue_line(raw);
    if (!q) return std::nullopt;
    name = q->name;
  } else {
    const std::optional<RemovalLine> r = parse_removal_line(raw);
    if (!r) return std::nullopt;
    name = r->name;
  }
  // Upper-casing keeps every byte's place: the fields of the line as written are at the
  // same separators.
  const std::string line = trim(raw);
  const char separator = queue ? '|' : ':';
  Entry e{name, {}};
  std::size_t start = 0;
  for (int k = 0; k < 4; ++k) {
    const std::size_t end = k == 3 && !queue ? line.size() : line.find(separator, start);
    e.shown[k] = line.substr(start, end - start);
    start = end + 1;
  }
  return e;
}

}  // namespace

int queue_command(const std::string& who, const std::string& path, const std::string& description,
                  bool delete_after_send, std::ostream& out, const Session& session) {
  const std::string name = list_name_for(who, session);
  if (!file_exists(path)) throw Refusal("no file \"" + path + "\" to queue");
  const std::string line = queue_line(name, full_path(trim(path)), description, delete_after_send);
  {
    // Held so the append cannot fall between a node's read and rewrite of the queue.
    BoardLock lock(kQueueFileName, session, Use::kWrite);
    append_list_line(kQueueFileName, line, session, out);
  }
  if (!session.dry_run) {
    out << "queued for \"" << shown_text(name, session.text)
        << "\": " << shown_text(trim(path), session.text) << "\n";
  }
  dry_run_footer(session, out);
  return 0;
}

int remove_credit_command(const std::string& who, const std::string& files,
                          const std::string& kilobytes, const std::string& note_text,
                          std::ostream& out, const Session& session) {
  const std::string name = list_name_for(who, session);
  const std::string line = removal_line(name, files, kilobytes, note_text);
  {
    BoardLock lock(kRemovalListName, session, Use::kWrite);
    append_list_line(kRemovalListName, line, session, out);
  }
  if (!session.dry_run) {
    out << "listed for \"" << shown_text(name, session.text)
        << "\": " << shown_text(line, session.text) << "\n";
  }
  dry_run_footer(session, out);
  return 0;
}

int list_entries_command(ListFile list, const std::optional<std::string>& who, std::ostream& out,
                         const Session& session) {
  const std::string name = who ? list_name_for(*who, session) : "";
  const char* file = list_name(list);
  std::vector<std::string> lines, left;
  if (file_exists(file)) {
    BoardLock lock(file, session, Use::kRead);
    lines = read_lines(file);
    // What a killed call left out of the list: the next call puts it back, then applies it.
    left = TakenLines::left_by_the_dead(file, notes_of(session));
  }
  std::vector<std::vector<std::string>> rows;
  if (list == ListFile::kQueue)
    rows.push_back({"LINE", "NAME", "PATH", "DESCRIPTION", "DELETE"});
  else
    rows.push_back({"LINE", "NAME", "FILES", "KB", "NOTE"});
  lines.insert(lines.end(), left.begin(), left.end());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::optional<Entry> e = entry_of(list, lines[i]);
    if (!e || (who && !names_caller(e->name, name))) continue;
    // A line a killed call left has no place in the list yet: "-".
    std::vector<std::string> row{i < lines.size() - left.size() ? std::to_string(i + 1) : "-"};
    for (const std::string& field : e->shown) row.push_back(shown_text(field, session.text));
    rows.push_back(std::move(row));
  }
  out << format_table(rows, session.text.characters_out);
  return 0;
}

int cancel_entries_command(ListFile list, const std::optional<std::string>& who,
                           const std::optional<std::string>& path, std::ostream& out,
                           const Session& session) {
  const std::string name = who ? list_name_for(*who, session) : "";
  const char* file = list_name(list);
  std::size_t taken = 0;
  if (file_exists(file)) {
    const std::string wanted_path = path ? upper(full_path(trim(*path))) : "";
    // The lines a dead node's recovery file held are back in the list when these are chosen.
    taken = edit_list(
                file,
                [&](const std::vector<std::string>& lines) {
                  ListEdit edit;
                  for (std::size_t i = 0; i < lines.size(); ++i) {
                    std::optional<Entry> e = entry_of(list, lines[i]);
                    if (!e || (who && !names_caller(e->name, name))) continue;
                    if (path && upper(e->shown[1]) != wanted_path) continue;
                    edit.removed.push_back(i);
                  }
                  return edit;
                },
                session, out)
                .removed.size();
  }
  out << taken << (taken == 1 ? " entry" : " entries") << (session.dry_run ? " would be" : "")
      << " taken out of " << file << "\n";
  dry_run_footer(session, out);
  return 0;
}

}  // namespace quorvane::editor
