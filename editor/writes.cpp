#include "editor/writes.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <set>

#include "common/derived_names.h"
#include "common/taken_lines.h"
#include "common/text.h"
#include "editor/change_log.h"
#include "editor/exchange.h"
#include "editor/values.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/guarded_file.h"
#include "platform/record_file.h"

namespace quorvane::editor {
namespace {

// How long a member in a call is waited for before the write is refused: a few seconds, or
// as long as --wait says.
double in_call_wait(const Session& session) {
  constexpr double kInCallWaitSeconds = 5;
  return session.wait_seconds.value_or(kInCallWaitSeconds);
}

}  // namespace

std::string record_label(std::uint64_t n, const MemberRecord& r, const Session& session) {
  return "#" + std::to_string(n) + " \"" + shown_text(trim(r.name), session.text) + "\"";
}

MemberWrite::MemberWrite(const std::vector<std::uint64_t>& numbers, const Session& session)
    : session_(session), id_(change_id()) {
  if (!session.dry_run && !numbers.empty()) {
    std::uint64_t busy = 0;
    RecordLock held = RecordLock::records(kMemberFileName, numbers, kMemberRecordLength,
                                          in_call_wait(session), busy);
    if (!held.held()) {
      // Only read for the label: no lock is held here, so no journal may be replayed.
      RecordFile members(kMemberFileName, kMemberRecordLength);
      RecordBytes bytes{};
      members.read(busy, bytes.data());
      throw Refusal(record_label(busy, decode_record(bytes.data()), session) +
                    " is in a call; nothing written, try again when it ends");
    }
    calls_.emplace(std::move(held));
  }
  lock_.emplace(kMemberFileName, session, BoardLock::Use::kWrite);
  file_.emplace(kMemberFileName);
}

MemberWrite::MemberWrite(EveryRecord, const Session& session)
    : session_(session), id_(change_id()) {
  if (!session.dry_run) {
    RecordLock held = RecordLock::every_record(kMemberFileName, in_call_wait(session));
    if (!held.held())
      throw Refusal("a member is in a call; nothing written, try again when the calls end");
    calls_.emplace(std::move(held));
  }
  lock_.emplace(kMemberFileName, session, BoardLock::Use::kWrite);
  if (!session.dry_run || file_exists(kMemberFileName)) file_.emplace(kMemberFileName);
}

std::size_t MemberWrite::write(const std::vector<RecordChange>& changes, std::ostream& out) {
  std::vector<Change> logged;
  std::size_t changed = 0;
  for (const RecordChange& c : changes) {
    const std::vector<std::string> fields = differing_fields(c.before, c.after);
    if (fields.empty()) continue;
    ++changed;
    for (const std::string& f : fields) {
      const std::string old_text = field_text(c.before, f), new_text = field_text(c.after, f);
      out << record_label(c.n, c.before, session_) << ": " << f << " " << old_text << " -> "
          << new_text << "\n";
      logged.push_back({kMemberFileName, "#" + std::to_string(c.n), f, old_text, new_text,
                        escape_bytes(c.after.name), escape_bytes(c.after.slot_marker)});
    }
  }
  if (session_.dry_run || logged.empty()) return changed;
  log_changes(session_, logged, id_);
  for (const RecordChange& c : changes) {
    if (c.before != c.after) file_->write(c.n, c.after);
  }
  file_->sync();
  return changed;
}

bool is_backup_name(const std::string& name) {
  return derived_names::is_backup_file(name, kMemberFileName);
}

namespace {

// The member file's bytes, a block at a time.
void member_file_parts(MemberFile& file, const PartWriter& put) {
  constexpr std::size_t kRecords = 4096;
  std::string block(kRecords * kMemberRecordLength, '\0');
  for (std::uint64_t n = 1;; n += kRecords) {
    const std::size_t got = file.file().read_block(n, kRecords, block.data());
    if (got == 0) return;
    put(std::string_view(block.data(), got));
    if (got < block.size()) return;
  }
}

}  // namespace

std::string MemberWrite::fingerprint() {
  Fingerprint f;
  if (file_) member_file_parts(*file_, [&f](std::string_view part) { f.add(part); });
  return f.hex();
}

std::string MemberWrite::replace(const std::function<void(const PartWriter&)>& produce) {
  if (session_.dry_run) return "";
  const LocalTime t = now();
  const FileRights rights = FileRights::of(kMemberFileName);
  std::string backup;
  auto old_parts = [this](const PartWriter& put) { member_file_parts(*file_, put); };
  for (int k = 1; backup.empty() || !create_guarded_durably_in_parts(backup, rights, old_parts);
       ++k) {
    backup = derived_names::backup_file(kMemberFileName, t.year, t.month, t.day, t.hour, t.minute,
                                        t.second, k);
  }
  // The new file's fingerprint, for undo to know it again.
  Fingerprint f;
  produce([&f](std::string_view part) { f.add(part); });
  log_changes(session_, {{kMemberFileName, "*", "file", backup, f.hex(), "", ""}}, id_);
  rewrite_file_in_parts(kMemberFileName, produce);
  file_.reset();  // the old file's descriptor
  return backup;
}

std::string MemberWrite::replace(const std::string& bytes) {
  return replace([&bytes](const PartWriter& put) { put(bytes); });
}

void append_list_line(const std::string& list, const std::string& line, const Session& session,
                      std::ostream& out) {
  out << list << ": + " << shown_text(line, session.text) << "\n";
  if (session.dry_run) return;
  log_changes(session, {{list, "-", "line", "", escape_bytes(line), "", ""}});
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
    logged.push_back({list, "-", "line", escape_bytes(lines[i]), "", "", ""});
  }
  for (const std::string& line : edit.appended) {
    out << list << ": + " << shown_text(line, session.text) << "\n";
    logged.push_back({list, "-", "line", "", escape_bytes(line), "", ""});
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
  access.note = [&session](const std::string& line) { note_line(session, line); };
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
