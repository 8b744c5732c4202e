// undo: the last change in the change log put back, on the members and lines it was made to.
#include <algorithm>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string_view>
#include <utility>

#include "common/text.h"
#include "editor/board.h"
#include "editor/change_log.h"
#include "editor/command_kit.h"
#include "editor/commands.h"
#include "editor/exchange.h"
#include "editor/values.h"
#include "editor/writes.h"
#include "platform/files.h"
#include "platform/guarded_file.h"

namespace quorvane::editor {
namespace {

using Use = BoardLock::Use;

// What undoing one change did: wrote something, or found its values already back.
enum class Undone { kWritten, kAlreadyBack };

// Undo writes only to the board's own files, whatever a log line names.
void require_board_file(const LogEntry& e) {
  const std::string& f = e.change.file;
  if (e.change.field == "none" || f == kMemberFileName || f == kQueueFileName ||
      f == kRemovalListName)
    return;
  throw Refusal(std::string(kChangeLogName) + " names \"" + escape_bytes(f) +
                "\", which is no file of this board; nothing undone");
}

Undone undo_replace(const LogEntry& e, const Session& session, const Session& undo,
                    std::ostream& out) {
  const std::string& backup = e.change.old_text;
  if (!is_backup_name(backup)) {
    throw Refusal(std::string(kChangeLogName) + " names \"" + escape_bytes(backup) +
                  "\", which is no backup bracklen made; nothing undone");
  }
  MemberWrite write(MemberWrite::EveryRecord{}, undo);
  const FileRights rights = FileRights::of(kMemberFileName);
  // The backup, in parts, never held whole; its fingerprint tells whether it is back already.
  auto backup_parts = [&backup, &rights](const PartWriter& put) {
    if (!read_guarded_in_parts(backup, rights, put))
      throw Refusal("the backup " + backup + " is gone; nothing to put back");
  };
  Fingerprint backup_print;
  backup_parts([&backup_print](std::string_view part) { backup_print.add(part); });
  const std::string current = write.fingerprint();
  if (current == backup_print.hex()) return Undone::kAlreadyBack;
  if (!session.force && current != e.change.new_text) {
    throw Refusal(std::string(kMemberFileName) +
                  " changed since it was replaced; give --force to put back " + backup + " anyway");
  }
  const std::string kept = write.replace(backup_parts);
  out << (session.dry_run ? "would put back " : "put back ") << backup << "\n";
  if (!kept.empty()) out << "the replaced file is kept as " << kept << "\n";
  return Undone::kWritten;
}

// A member a change's entries name: the record number logged and a hash of the name and
// slot marker then (8 + 8 bytes, whatever the change's size). Before anything is written,
// each entry is checked against the very bytes of the record it lands on.
struct LoggedMember {
  std::uint64_t n = 0, key = 0;
  bool operator<(const LoggedMember& o) const { return n != o.n ? n < o.n : key < o.key; }
  bool operator==(const LoggedMember& o) const { return n == o.n && key == o.key; }
};

std::uint64_t member_key(std::string_view name, std::string_view slot) {
  std::uint64_t h = 14695981039346656037ull;
  for (std::string_view part : {name, std::string_view("\0", 1), slot})
    for (unsigned char c : part) h = (h ^ c) * 1099511628211ull;
  return h;
}

std::string logged_name(const LogEntry& e) { return unescape_bytes(e.change.name).value_or(""); }
std::string logged_slot(const LogEntry& e) { return unescape_bytes(e.change.slot).value_or(""); }

LoggedMember logged_member(const LogEntry& e) {
  return {std::stoull(e.change.record.substr(1)), member_key(logged_name(e), logged_slot(e))};
}

bool is_record_entry(const LogEntry& e) {
  return e.change.file == kMemberFileName && e.change.field != "file" && e.change.field != "none";
}

// Where each member is now: its logged number when that record still holds it, else the one
// record elsewhere that does (REBUILD moved it); 0 when no record or several do.
std::vector<std::uint64_t> follow_logged(const MemberFile& file,
                                         const std::vector<LoggedMember>& members) {
  return follow_records(
      file, members, [](const LoggedMember& m) { return m.n; },
      [](const LoggedMember& m) { return m.key; },
      [](const MemberRecord& r) { return member_key(r.name, r.slot_marker); });
}

// Undoes the record entries of change `id`, reading them from the log in passes, never held
// whole: one checks every entry (nothing is written when one is refused), the next writes
// the records a batch at a time.
Undone undo_records(const std::string& id, const std::vector<LoggedMember>& members,
                    const Session& session, const Session& undo, std::ostream& out) {
  std::vector<std::uint64_t> at;
  {
    BoardLock lock(kMemberFileName, session, Use::kRead);
    at = follow_logged(MemberFile(kMemberFileName), members);
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (at[i] != 0) continue;
    std::string name;
    each_entry_of_change(id, [&](LogEntry&& e) {
      if (name.empty() && is_record_entry(e) && logged_member(e) == members[i])
        name = logged_name(e);
    });
    throw Refusal("#" + std::to_string(members[i].n) + " \"" +
                  shown_text(trim(name), session.text) +
                  "\": no one record holds this member now (name and slot marker); nothing "
                  "undone");
  }
  MemberWrite write(at, undo);
  if (follow_logged(write.file(), members) != at)
    throw Refusal("the members moved meanwhile; nothing undone");
  auto where_now = [&](const LogEntry& e) {
    const auto it = std::lower_bound(members.begin(), members.end(), logged_member(e));
    return at[static_cast<std::size_t>(it - members.begin())];
  };
  each_entry_of_change(id, [&](LogEntry&& e) {
    if (!is_record_entry(e)) return;
    const Change& c = e.change;
    const std::uint64_t n = where_now(e);
    const MemberRecord now = write.file().read(n);
    if (now.name != logged_name(e) || now.slot_marker != logged_slot(e))
      throw Refusal("the members moved meanwhile; nothing undone");
    const std::string now_text = field_text(now, c.field);
    if (now_text == c.old_text) return;  // already back (a call set it so)
    if (now_text != c.new_text && !session.force) {
      throw Refusal(record_label(n, now, session) + ": " + c.field + " is now " + now_text +
                    ", not " + c.new_text + " as the change left it; give --force to undo anyway");
    }
  });
  constexpr std::size_t kBatch = 4096;
  std::map<std::uint64_t, RecordChange> batch;
  std::size_t written = 0;
  auto write_batch = [&] {
    std::vector<RecordChange> changes;
    for (auto& [n, c] : batch) changes.push_back(std::move(c));
    batch.clear();
    if (!changes.empty()) written += write.write(changes, out);
  };
  each_entry_of_change(id, [&](LogEntry&& e) {
    if (!is_record_entry(e)) return;
    const Change& c = e.change;
    const std::uint64_t n = where_now(e);
    if (batch.size() >= kBatch && !batch.count(n)) write_batch();
    auto [it, fresh] = batch.try_emplace(n);
    if (fresh) {
      const MemberRecord now = write.file().read(n);
      it->second = {n, now, now};
    }
    if (field_text(it->second.before, c.field) != c.old_text)
      set_field_text(it->second.after, c.field, c.old_text);
  });
  write_batch();
  return written > 0 ? Undone::kWritten : Undone::kAlreadyBack;
}

Undone undo_lines(const std::string& list, const std::vector<const LogEntry*>& entries,
                  const Session& undo, std::ostream& out) {
  // Decided on the list with what dead nodes' recovery files held put back first.
  const ListEdit done = edit_list(
      list,
      [&entries](const std::vector<std::string>& current) {
        ListEdit edit;
        for (const LogEntry* e : entries) {
          const std::string added = unescape_bytes(e->change.new_text).value_or("");
          const std::string removed = unescape_bytes(e->change.old_text).value_or("");
          if (!removed.empty()) {
            edit.appended.push_back(removed);
            continue;
          }
          std::size_t at = 0;
          while (at < current.size() &&
                 (current[at] != added ||
                  std::find(edit.removed.begin(), edit.removed.end(), at) != edit.removed.end()))
            ++at;
          // A line no longer there is back already: a call took it, or it was cancelled.
          if (at < current.size()) edit.removed.push_back(at);
        }
        return edit;
      },
      undo, out);
  return done.removed.empty() && done.appended.empty() ? Undone::kAlreadyBack : Undone::kWritten;
}

// Undoes one change: a first pass over its entries checks that each names a file of this
// board and keeps what undo needs of them (of a record entry, 16 bytes), before anything is
// written.
Undone undo_change(const LogEntry& head, const Session& session, std::ostream& out) {
  Session undo = session;
  undo.command = "undo " + head.id;
  std::vector<LogEntry> replaces;
  std::map<std::string, std::vector<LogEntry>> by_list;
  std::vector<LoggedMember> members;
  each_entry_of_change(head.id, [&](LogEntry&& e) {
    require_board_file(e);
    if (e.change.field == "none") return;
    if (e.change.file == kMemberFileName && e.change.field == "file") {
      replaces.push_back(std::move(e));
    } else if (e.change.file == kMemberFileName) {
      const LoggedMember m = logged_member(e);
      if (members.empty() || !(members.back() == m)) members.push_back(m);
    } else {
      by_list[e.change.file].push_back(std::move(e));
    }
  });
  std::sort(members.begin(), members.end());
  members.erase(std::unique(members.begin(), members.end()), members.end());
  members.shrink_to_fit();
  bool written = false;
  for (const LogEntry& e : replaces)
    written |= undo_replace(e, session, undo, out) == Undone::kWritten;
  if (!members.empty())
    written |= undo_records(head.id, members, session, undo, out) == Undone::kWritten;
  // Each list file's lines, all checked before any is written back.
  for (const auto& [list, entries] : by_list) {
    std::vector<const LogEntry*> lines;
    for (const LogEntry& e : entries) lines.push_back(&e);
    written |= undo_lines(list, lines, undo, out) == Undone::kWritten;
  }
  return written ? Undone::kWritten : Undone::kAlreadyBack;
}

}  // namespace

int undo_command(std::ostream& out, const Session& session) {
  require_member_file();
  BoardLock log_lock(kChangeLogName, session, Use::kWrite);
  // A change found already back is marked undone, and undo goes on to the one before.
  std::set<std::string> skipped;
  for (bool first = true;; first = false) {
    std::size_t passed_over = 0;
    const std::optional<LogEntry> last = last_change_head(skipped, passed_over);
    if (first && passed_over > 0) {
      note(session, "warning: " + std::to_string(passed_over) + " lines of " + kChangeLogName +
                        " that bracklen did not write on this board are passed over");
    }
    if (!last) {
      if (first) throw Refusal(std::string("nothing to undo in ") + kChangeLogName);
      break;
    }
    out << "undoing " << last->time << " " << shown_text(last->command, session.text) << "\n";
    if (undo_change(*last, session, out) == Undone::kWritten) break;
    out << "its values are back already; " << (session.dry_run ? "would be " : "")
        << "marked undone\n";
    Session undo = session;
    undo.command = "undo " + last->id;
    if (!session.dry_run) log_changes(undo, {{"-", "-", "none", "", "", "", ""}});
    skipped.insert(last->id);
  }
  dry_run_footer(session, out);
  return 0;
}

}  // namespace quorvane::editor
