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
#include "editor/list_check.h"
#include "editor/list_files.h"
#include "editor/member_reader.h"
#include "editor/validation.h"
#include "editor/values.h"
#include "editor/writes.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/lock.h"
#include "platform/paths.h"

namespace quorvane::editor {
namespace {

using Use = BoardLock::Use;

constexpr std::uint64_t kExportBlock = 4096;  // records read under one hold of the lock

// The whole member file, read under its lock so that no node's write is half seen.
std::string member_file_bytes(const Session& session) {
  require_member_file();
  BoardLock lock(kMemberFileName, session, Use::kRead);
  return read_file(kMemberFileName);
}

void note(const Session& session, const std::string& line) {
  if (session.notes) *session.notes << "bracklen: " << line << "\n";
}

void dry_run_footer(const Session& session, std::ostream& out) {
  if (session.dry_run) out << "dry run: nothing written\n";
}

// Refuses a record the door could not use; shows what is legal but surprising.
void validate(std::uint64_t n, const MemberRecord& r, const Config& config, const Session& session,
              const std::string& prefix) {
  for (const Problem& p : record_problems(r, config)) {
    const std::string line = prefix + record_label(n, r, session) + ": " + p.text;
    if (p.refused && !session.force) throw Refusal(line);
    note(session, "warning: " + line);
  }
}

// What the two list files hold that no call would apply as the sysop meant it.
std::vector<std::string> list_findings(std::string_view members, const Session& session) {
  auto lines_of = [&session](const char* list) {
    if (!file_exists(list)) return std::vector<std::string>{};
    BoardLock lock(list, session, Use::kRead);
    return read_lines(list);
  };
  ListCheck lists(lines_of(kQueueFileName), lines_of(kRemovalListName),
                  [](const std::string& path) -> std::string {
                    try {
                      std::string found;
                      const std::string named = path_from_text(path, "a queued path");
                      if (!resolve_file(named, found))
                        return "the queued file " + path + " is not there";
                    } catch (const FatalError& e) {
                      return e.what();
                    }
                    return "";
                  });
  for (std::size_t at = 0; at + kMemberRecordLength <= members.size(); at += kMemberRecordLength) {
    const MemberRecord r =
        decode_record(reinterpret_cast<const unsigned char*>(members.data()) + at);
    if (r.holds_member()) lists.member_holds(stored_member_name(r.name));
  }
  return lists.findings();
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
    MemberReader file(kMemberFileName);
    n = find_record(file, who);
    r = file.read(n);
  }
  out << show_record(n, r, config, session.text);
  return 0;
}

namespace {

// A call holds its member's record until it writes its own copy back, so an edit made
// meanwhile would be lost then: the records are held here, each waited for a few seconds at
// most, and a member still in a call is refused with one line.
std::vector<RecordLock> records_out_of_calls(const std::vector<std::uint64_t>& numbers,
                                             const Session& session) {
  constexpr double kInCallWaitSeconds = 5;
  std::vector<RecordLock> held;
  if (session.dry_run) return held;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(kInCallWaitSeconds);
  for (std::uint64_t n : numbers) {
    const std::chrono::duration<double> left = deadline - std::chrono::steady_clock::now();
    RecordLock record(kMemberFileName, n, kMemberRecordLength, std::max(left.count(), 0.0));
    if (!record.held()) {
      // Only read for the label: no lock is held here, so nothing may be written (a journal
      // replayed).
      throw Refusal(record_label(n, MemberReader(kMemberFileName).read(n), session) +
                    " is in a call; nothing set, try again when it ends");
    }
    held.push_back(std::move(record));
  }
  return held;
}

}  // namespace

int set_command(const std::string& who, const std::vector<std::string>& assignments,
                std::ostream& out, const Session& session, const std::optional<ListFilter>& where) {
  if (assignments.empty()) throw Refusal("nothing to set; give FIELD=VALUE");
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
  const std::vector<RecordLock> out_of_call = records_out_of_calls(numbers, session);
  // The same lock the door holds for every read and write-back of a record; a batch is one hold.
  BoardLock lock(kMemberFileName, session, Use::kWrite);
  MemberFile file(kMemberFileName);
  if (members_named(file) != numbers) throw Refusal("the members moved meanwhile; nothing set");
  bool sets_level = false;
  bool sets_expire = false;
  for (const std::string& a : assignments) {
    const std::string field = upper(trim(a.substr(0, a.find('='))));
    sets_level |= field == "LEVEL";
    sets_expire |= field == "EXPIRE";
  }
  std::vector<RecordChange> changes;
  for (std::uint64_t n : numbers) {
    RecordChange c{n, file.read(n), {}};
    if (!c.before.holds_member()) {
      throw Refusal(record_label(n, c.before, session) + " holds no member (slot \"" +
                    escape_bytes(c.before.slot_marker) + "\"); nothing set");
    }
    c.after = c.before;
    for (const std::string& a : assignments) apply_assignment(c.after, a);
    validate(n, c.after, config, session, "");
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
  if (sets_level) {
    note(session,
         "level: the member's next call sets the level from the host's user record again; to "
         "make it last, give expire=" +
             expire_date_text(today) +
             " expire-level=N too (the next call applies it and gives it to the host)");
  }
  const std::size_t changed = write_records(file, changes, session, out);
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
  std::vector<std::string> findings = check_board(members, old_lines, host_users, config);
  for (std::string& f : list_findings(members, session)) findings.push_back(std::move(f));
  for (const std::string& f : findings) out << f << "\n";
  if (findings.empty()) {
    out << "no problems found\n";
    return 0;
  }
  return 1;
}

int export_command(ExportFormat format, std::ostream& out, const Session& session) {
  require_member_file();
  MemberReader reader(kMemberFileName);
  ExportWriter writer(format, out);
  std::vector<MemberRecord> block;
  std::string trailing;
  // A block at a time under the lock, so that a slow reader of the export never holds up a
  // call; memory stays at one block whatever the file's size.
  for (std::uint64_t n = 1;;) {
    block.clear();
    {
      BoardLock lock(kMemberFileName, session, Use::kRead);
      const std::uint64_t count = reader.whole_records();
      if (n > count) {
        trailing = reader.trailing();
        break;
      }
      reader.scan(n, std::min(count, n + kExportBlock - 1),
                  [&block](std::uint64_t, const MemberRecord& r) {
                    block.push_back(r);
                    return true;
                  });
    }
    for (const MemberRecord& r : block) writer.add(r);
    n += block.size();
    if (!out) return 0;  // main reports the failed output
  }
  writer.finish(trailing);
  return 0;
}

int import_command(const std::string& file, std::ostream& out, const Session& session,
                   bool replace) {
  require_member_file();
  if (!file_exists(file)) throw Refusal("no file \"" + file + "\" to import");
  const ReadExport e = read_export(read_file(file));
  require_whole_export(e);
  const Config config = board_config();
  BoardLock lock(kMemberFileName, session, Use::kWrite);

  if (replace) {
    const std::string bytes = bytes_of_image(e.image);
    const std::string current = read_file(kMemberFileName);
    const std::uint64_t now_count = current.size() / kMemberRecordLength;
    if (current == bytes) {
      out << kMemberFileName << " already holds these " << e.image.records.size()
          << " records; nothing written\n";
      return 0;
    }
    if (!session.force && fingerprint_of(current) != e.end->fingerprint) {
      throw Refusal(std::string("import --replace: ") + kMemberFileName +
                    " changed since the export (calls since then would be undone); give --force "
                    "to replace it anyway");
    }
    if (!session.force && now_count != e.image.records.size()) {
      throw Refusal(std::string("import --replace: ") + kMemberFileName + " holds " +
                    std::to_string(now_count) + " records, the export " +
                    std::to_string(e.image.records.size()) + "; give --force to change the count");
    }
    for (std::size_t i = 0; i < e.image.records.size(); ++i)
      validate(i + 1, e.image.records[i], config, session, "import: ");
    const std::string backup = replace_member_file(current, bytes, session);
    if (session.dry_run) {
      out << "would replace " << kMemberFileName << " (" << now_count << " records) by the "
          << e.image.records.size() << " records of " << file << "\n";
    } else {
      out << "imported " << e.image.records.size() << " records into " << kMemberFileName
          << "; the old file is kept as " << backup << "\n";
    }
    dry_run_footer(session, out);
    return 0;
  }

  // Only what was edited in the export, field by field, over what calls changed since.
  MemberFile members(kMemberFileName);
  const std::uint64_t count = members.whole_records();
  std::vector<RecordChange> changes;
  for (std::size_t i = 0; i < e.image.records.size(); ++i) {
    const std::uint64_t n = i + 1;
    const MemberRecord& base = *e.bases[i];
    const MemberRecord& edited = e.image.records[i];
    const std::vector<std::string> fields = differing_fields(base, edited);
    if (fields.empty()) continue;
    if (n > count) {
      throw Refusal("import: record " + std::to_string(n) + " was edited but " + kMemberFileName +
                    " now holds " + std::to_string(count) + " records");
    }
    RecordChange c{n, members.read(n), {}};
    c.after = c.before;
    for (const std::string& f : fields) {
      const std::string now_text = field_text(c.before, f), wanted = field_text(edited, f);
      if (now_text != field_text(base, f) && now_text != wanted && !session.force) {
        throw Refusal("import: record " + std::to_string(n) + ": " + f +
                      " changed since the export (exported " + field_text(base, f) + ", now " +
                      now_text + ", import " + wanted + "); give --force to take the import's");
      }
      set_field_text(c.after, f, wanted);
    }
    validate(n, c.after, config, session, "import: ");
    changes.push_back(std::move(c));
  }
  const std::size_t changed = write_records(members, changes, session, out);
  const std::string records = std::to_string(changed) + (changed == 1 ? " record" : " records");
  if (changed == 0)
    out << "nothing to import: no record differs from the export's values\n";
  else if (session.dry_run)
    out << "import: " << records << " would change\n";
  else
    out << "imported: " << records << " changed\n";
  dry_run_footer(session, out);
  return 0;
}

int undo_command(std::ostream& out, const Session& session) {
  require_member_file();
  BoardLock log_lock(kChangeLogName, session, Use::kWrite);
  const std::vector<LogEntry> last = last_change(read_change_log());
  if (last.empty()) throw Refusal(std::string("nothing to undo in ") + kChangeLogName);
  Session undo = session;
  undo.command = "undo " + last.front().id;
  out << "undoing " << last.front().time << " " << shown_text(last.front().command, session.text)
      << "\n";

  std::vector<LogEntry> records, lines;
  for (const LogEntry& e : last) {
    if (e.change.file == kMemberFileName && e.change.field == "file") {
      BoardLock lock(kMemberFileName, session, Use::kWrite);
      const std::string current = read_file(kMemberFileName);
      if (!session.force && fingerprint_of(current) != e.change.new_text) {
        throw Refusal(std::string(kMemberFileName) +
                      " changed since it was replaced; give --force to put back " +
                      e.change.old_text + " anyway");
      }
      if (!file_exists(e.change.old_text))
        throw Refusal("the backup " + e.change.old_text + " is gone; nothing to put back");
      const std::string backup = replace_member_file(current, read_file(e.change.old_text), undo);
      out << (session.dry_run ? "would put back " : "put back ") << e.change.old_text << "\n";
      if (!backup.empty()) out << "the replaced file is kept as " << backup << "\n";
    } else if (e.change.file == kMemberFileName) {
      records.push_back(e);
    } else {
      lines.push_back(e);
    }
  }

  if (!records.empty()) {
    BoardLock lock(kMemberFileName, session, Use::kWrite);
    MemberFile file(kMemberFileName);
    std::map<std::uint64_t, RecordChange> by_record;
    for (const LogEntry& e : records) {
      const std::uint64_t n = std::stoull(e.change.record.substr(1));
      auto [it, fresh] = by_record.try_emplace(n);
      if (fresh) {
        const MemberRecord now = file.read(n);
        it->second = {n, now, now};
      }
      RecordChange& c = it->second;
      const std::string now_text = field_text(c.before, e.change.field);
      if (now_text != e.change.new_text && !session.force) {
        throw Refusal(record_label(n, c.before, session) + ": " + e.change.field + " is now " +
                      now_text + ", not " + e.change.new_text +
                      " as the change left it; give --force to undo anyway");
      }
      set_field_text(c.after, e.change.field, e.change.old_text);
    }
    std::vector<RecordChange> changes;
    for (auto& [n, c] : by_record) changes.push_back(c);
    write_records(file, changes, undo, out);
  }

  // Each list file's lines, all checked before any is written back.
  std::map<std::string, std::vector<const LogEntry*>> by_list;
  for (const LogEntry& e : lines) by_list[e.change.file].push_back(&e);
  for (const auto& [list, entries] : by_list) {
    // Decided on the list with what dead nodes' recovery files held put back first.
    edit_list(
        list,
        [&, &entries = entries, &list = list](const std::vector<std::string>& current) {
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
            if (at < current.size()) {
              edit.removed.push_back(at);
            } else if (!session.force) {
              throw Refusal(list + " no longer holds \"" + shown_text(added, session.text) +
                            "\" (a call may have taken it); give --force to undo the rest");
            }
          }
          return edit;
        },
        undo, out);
  }
  dry_run_footer(session, out);
  return 0;
}

}  // namespace quorvane::editor
