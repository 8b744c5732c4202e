#include "editor/commands.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <ostream>

#include "common/dates.h"
#include "common/text.h"
#include "editor/board.h"
#include "editor/change_log.h"
#include "editor/check.h"
#include "editor/command_kit.h"
#include "editor/list_files.h"
#include "editor/validation.h"
#include "editor/values.h"
#include "editor/writes.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/lock.h"

namespace quorvane::editor {
namespace {

using Use = BoardLock::Use;

// The whole member file, read under its lock so that no node's write is half seen.
std::string member_file_bytes(const Session& session) {
  require_member_file();
  BoardLock lock(kMemberFileName, session, Use::kRead);
  return read_file(kMemberFileName);
}

// The stored name of the member a command names, for the list files the door matches.
std::string member_name(const std::string& who, const Session& session) {
  require_member_file();
  BoardLock lock(kMemberFileName, session, Use::kRead);
  MemberFile file(kMemberFileName);
  return stored_member_name(file.read(find_record(file, who)).name);
}

// The queue holds full paths: a relative one is taken from the data directory, where the
// door runs too. DOS paths ("C:\...") are the host's and stay as given.
std::string full_path(const std::string& path) {
  const bool dos = path.size() >= 2 && path[1] == ':';
  if (dos || path.empty() || path.front() == '/') return path;
  return (std::filesystem::current_path() / path).lexically_normal().string();
}

// ---- the list files ----

const char* list_name(ListFile list) {
  return list == ListFile::kQueue ? kQueueFileName : kRemovalListName;
}

struct Entry {
  std::string name;
  std::vector<std::string> fields;  // after the name
};

// A line as the door reads it (trimmed; "|" or ":" between fields); nullopt when it holds none.
std::optional<Entry> entry_of(ListFile list, const std::string& raw) {
  const std::string line = trim(raw);
  const char sep = list == ListFile::kQueue ? '|' : ':';
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = line.find(sep, start);
    if (at == std::string::npos) {
      if (start < line.size() || list == ListFile::kRemoval) parts.push_back(line.substr(start));
      break;
    }
    parts.push_back(line.substr(start, at - start));
    start = at + 1;
  }
  const std::size_t needed = list == ListFile::kQueue ? 4 : 3;
  if (parts.size() < needed || parts[0].empty()) return std::nullopt;
  Entry e{parts[0], std::vector<std::string>(parts.begin() + 1, parts.end())};
  if (list == ListFile::kRemoval && e.fields.size() > 3) {
    // The note is the rest of the line, colons and all.
    for (std::size_t i = 3; i < e.fields.size(); ++i) e.fields[2] += ":" + e.fields[i];
    e.fields.resize(3);
  }
  return e;
}

// The door's rule for a list entry: the stored names, a-z in any case.
bool entry_is_of(const Entry& e, const std::string& name) {
  return names_match(upper(e.name), upper(name));
}

}  // namespace

int list_command(const ListOptions& options, bool aligned, std::ostream& out,
                 const Session& session) {
  const Config config = board_config();
  const double today = today_number(now());
  const MemberFileImage image = image_of_bytes(member_file_bytes(session));
  std::vector<std::uint64_t> numbers;
  for (std::size_t i = 0; i < image.records.size(); ++i) {
    if (passes(image.records[i], options.filter, today)) numbers.push_back(i + 1);
  }
  sort_records(numbers, image.records, options.sort, options.reverse);
  std::vector<std::vector<std::string>> rows{list_header()};
  for (std::uint64_t n : numbers)
    rows.push_back(list_row(n, image.records[n - 1], config, session.text));
  out << format_table(rows, aligned);
  return 0;
}

int show_command(const std::string& who, std::ostream& out, const Session& session) {
  require_member_file();
  const Config config = board_config();
  std::uint64_t n;
  MemberRecord r;
  {
    BoardLock lock(kMemberFileName, session, Use::kRead);
    MemberFile file(kMemberFileName);
    n = find_record(file, who);
    r = file.read(n);
  }
  out << show_record(n, r, config, session.text);
  return 0;
}

int set_command(const std::string& who, const std::vector<std::string>& assignments,
                std::ostream& out, const Session& session, const std::optional<ListFilter>& where) {
  if (assignments.empty()) throw UsageError("nothing to set; give FIELD=VALUE");
  require_member_file();
  const Config config = board_config();
  const double today = today_number(now());
  auto members_named = [&](const MemberFile& file) {
    std::vector<std::uint64_t> numbers;
    if (where) {
      file.scan(1, file.whole_records(), [&](std::uint64_t n, const MemberRecord& r) {
        if (passes(r, *where, today)) numbers.push_back(n);
        return true;
      });
    } else {
      numbers.push_back(find_record(file, who));
    }
    return numbers;
  };
  std::vector<std::uint64_t> numbers;
  {
    BoardLock lock(kMemberFileName, session, Use::kRead);
    numbers = members_named(MemberFile(kMemberFileName));
  }
  // The records held against calls, then the lock the door holds for every read and
  // write-back of a record; a batch is one hold.
  MemberWrite write(numbers, session);
  MemberFile& file = write.file();
  if (members_named(file) != numbers) throw Refusal("the members moved meanwhile; nothing set");
  bool sets_level = false;
  bool sets_expire = false;
  for (const std::string& a : assignments) {
    const std::string field = upper(trim(a.substr(0, a.find('='))));
    sets_level |= field == "LEVEL";
    sets_expire |= field == "EXPIRE";
  }
  std::vector<RecordChange> changes;
  Warnings warnings;
  for (std::uint64_t n : numbers) {
    RecordChange c{n, file.read(n), {}};
    if (!c.before.holds_member()) {
      throw Refusal(record_label(n, c.before, session) + " holds no member (slot \"" +
                    escape_bytes(c.before.slot_marker) + "\"); nothing set");
    }
    c.after = c.before;
    for (const std::string& a : assignments) apply_assignment(c.after, a);
    validate(n, c.before, c.after, config, session, "", warnings);
    // An expire date with the new member's expiry level 0 drops the member to level 0 on
    // that day, which is seldom what the sysop meant.
    if (sets_expire && c.after.expire_date != 0 && expiry_value(c.after.expiry_level) == 0) {
      note(session, "warning: " + record_label(n, c.after, session) + ": on " +
                        expire_date_text(c.after.expire_date) +
                        " the member drops to level 0 (expiry level 0); give expire-level=N "
                        "expire-status=N for the level and status after that day");
    }
    changes.push_back(std::move(c));
  }
  warnings.say(session);
  if (sets_level) level_note(session, today);
  const std::size_t changed = write.write(changes, out);
  if (where) {
    out << numbers.size() << " members matched, " << changed
        << (session.dry_run ? " would change" : " changed") << "\n";
  } else if (changed == 0) {
    out << record_label(numbers.front(), changes.front().before, session) << ": unchanged\n";
  } else if (!session.dry_run) {
    out << record_label(numbers.front(), changes.front().after, session) << ": updated\n";
  }
  dry_run_footer(session, out);
  return 0;
}

int queue_command(const std::string& who, const std::string& path, const std::string& description,
                  bool delete_after_send, std::ostream& out, const Session& session) {
  const std::string name = member_name(who, session);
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
  const std::string name = member_name(who, session);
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
  const std::string name = who ? member_name(*who, session) : "";
  const char* file = list_name(list);
  std::vector<std::string> lines;
  if (file_exists(file)) {
    BoardLock lock(file, session, Use::kRead);
    lines = read_lines(file);
  }
  std::vector<std::vector<std::string>> rows;
  if (list == ListFile::kQueue)
    rows.push_back({"LINE", "NAME", "PATH", "DESCRIPTION", "DELETE"});
  else
    rows.push_back({"LINE", "NAME", "FILES", "KB", "NOTE"});
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::optional<Entry> e = entry_of(list, lines[i]);
    if (!e || (who && !entry_is_of(*e, name))) continue;
    std::vector<std::string> row{std::to_string(i + 1), shown_text(e->name, session.text)};
    for (std::size_t k = 0; k < 3; ++k)
      row.push_back(k < e->fields.size() ? shown_text(e->fields[k], session.text) : "");
    rows.push_back(std::move(row));
  }
  out << format_table(rows, session.text.characters_out);
  return 0;
}

int cancel_entries_command(ListFile list, const std::optional<std::string>& who,
                           const std::optional<std::string>& path, std::ostream& out,
                           const Session& session) {
  const std::string name = who ? member_name(*who, session) : "";
  const char* file = list_name(list);
  std::size_t taken = 0;
  if (file_exists(file)) {
    BoardLock lock(file, session, Use::kWrite);
    const std::vector<std::string> lines = read_lines(file);
    std::vector<std::size_t> removed;
    const std::string wanted_path = path ? upper(full_path(trim(*path))) : "";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::optional<Entry> e = entry_of(list, lines[i]);
      if (!e || (who && !entry_is_of(*e, name))) continue;
      if (path && upper(e->fields[0]) != wanted_path) continue;
      removed.push_back(i);
    }
    remove_list_lines(file, lines, removed, session, out);
    taken = removed.size();
  }
  out << taken << (taken == 1 ? " entry" : " entries") << (session.dry_run ? " would be" : "")
      << " taken out of " << file << "\n";
  dry_run_footer(session, out);
  return 0;
}

int check_command(std::ostream& out, const Session& session) {
  require_member_file();
  const Config config = board_config();
  std::string members;
  std::vector<std::string> old_lines;
  {
    // Both files at one moment, locked in the door's order: a call that archives a member
    // between the two reads would otherwise show them twice.
    BoardLock member_lock(kMemberFileName, session, Use::kRead);
    members = read_file(kMemberFileName);
    if (file_exists(kOldMemberFileName)) {
      BoardLock old_lock(kOldMemberFileName, session, Use::kRead);
      old_lines = read_lines(kOldMemberFileName);
    }
  }
  std::optional<std::string> host_users;
  if (file_exists(kHostUserFileName)) host_users = read_file(kHostUserFileName);
  std::vector<std::string> notes;
  const std::vector<std::string> findings =
      check_board(members, old_lines, host_users, config, &notes);
  for (const std::string& f : findings) out << f << "\n";
  for (const std::string& n : notes) out << n << "\n";
  if (findings.empty()) {
    out << "no problems found\n";
    return 0;
  }
  return 1;
}

}  // namespace quorvane::editor
