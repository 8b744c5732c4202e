// undo: the last change in the change log put back, on the members and lines it was made to.
#include <algorithm>
#include <map>
#include <ostream>
#include <set>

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

MemberKey logged_member(const LogEntry& e) {
  return {std::stoull(e.change.record.substr(1)), unescape_bytes(e.change.name).value_or(""),
          unescape_bytes(e.change.slot).value_or("")};
}

Undone undo_records(const std::vector<LogEntry>& entries, const Session& session,
                    const Session& undo, std::ostream& out) {
  // The members the change was made to, each where it is now.
  std::vector<MemberKey> keys;
  std::vector<std::size_t> key_of;
  for (const LogEntry& e : entries) {
    const MemberKey k = logged_member(e);
    auto it = std::find_if(keys.begin(), keys.end(), [&](const MemberKey& o) {
      return o.n == k.n && o.name == k.name && o.slot == k.slot;
    });
    key_of.push_back(static_cast<std::size_t>(it - keys.begin()));
    if (it == keys.end()) keys.push_back(k);
  }
  std::vector<std::uint64_t> at;
  {
    BoardLock lock(kMemberFileName, session, Use::kRead);
    at = follow_members(MemberFile(kMemberFileName), keys);
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (at[i] == 0) {
      throw Refusal("#" + std::to_string(keys[i].n) + " \"" +
                    shown_text(trim(keys[i].name), session.text) +
                    "\": no one record holds this member now (name and slot marker); nothing "
                    "undone");
    }
  }
  MemberWrite write(at, undo);
  if (follow_members(write.file(), keys) != at)
    throw Refusal("the members moved meanwhile; nothing undone");
  std::map<std::uint64_t, RecordChange> by_record;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Change& c = entries[i].change;
    const std::uint64_t n = at[key_of[i]];
    auto [it, fresh] = by_record.try_emplace(n);
    if (fresh) {
      const MemberRecord now = write.file().read(n);
      it->second = {n, now, now};
    }
    const std::string now_text = field_text(it->second.before, c.field);
    if (now_text == c.old_text) continue;  // already back (a call set it so)
    if (now_text != c.new_text && !session.force) {
      throw Refusal(record_label(n, it->second.before, session) + ": " + c.field + " is now " +
                    now_text + ", not " + c.new_text +
                    " as the change left it; give --force to undo anyway");
    }
    set_field_text(it->second.after, c.field, c.old_text);
  }
  std::vector<RecordChange> changes;
  for (auto& [n, c] : by_record) changes.push_back(c);
  return write.write(changes, out) > 0 ? Undone::kWritten : Undone::kAlreadyBack;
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

// Undoes one change (its entries, oldest first).
Undone undo_change(const std::vector<LogEntry>& last, const Session& session, std::ostream& out) {
  Session undo = session;
  undo.command = "undo " + last.front().id;
  std::vector<LogEntry> records;
  std::map<std::string, std::vector<const LogEntry*>> by_list;
  bool written = false;
  for (const LogEntry& e : last) require_board_file(e);
  for (const LogEntry& e : last) {
    if (e.change.field == "none") continue;
    if (e.change.file == kMemberFileName && e.change.field == "file") {
      written |= undo_replace(e, session, undo, out) == Undone::kWritten;
    } else if (e.change.file == kMemberFileName) {
      records.push_back(e);
    } else {
      by_list[e.change.file].push_back(&e);
    }
  }
  if (!records.empty()) written |= undo_records(records, session, undo, out) == Undone::kWritten;
  // Each list file's lines, all checked before any is written back.
  for (const auto& [list, entries] : by_list)
    written |= undo_lines(list, entries, undo, out) == Undone::kWritten;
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
    const std::vector<LogEntry> last = last_change_in_log(skipped, passed_over);
    if (first && passed_over > 0) {
      note(session, "warning: " + std::to_string(passed_over) + " lines of " + kChangeLogName +
                        " that bracklen did not write on this board are passed over");
    }
    if (last.empty()) {
      if (first) throw Refusal(std::string("nothing to undo in ") + kChangeLogName);
      break;
    }
    out << "undoing " << last.front().time << " " << shown_text(last.front().command, session.text)
        << "\n";
    if (undo_change(last, session, out) == Undone::kWritten) break;
    out << "its values are back already; " << (session.dry_run ? "would be " : "")
        << "marked undone\n";
    Session undo = session;
    undo.command = "undo " + last.front().id;
    if (!session.dry_run) log_changes(undo, {{"-", "-", "none", "", "", "", ""}});
    skipped.insert(last.front().id);
  }
  dry_run_footer(session, out);
  return 0;
}

}  // namespace quorvane::editor
