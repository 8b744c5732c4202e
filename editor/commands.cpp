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

// The whole member file, read under its lock so that no node's write is half seen.
std::string member_file_bytes(const Session& session) {
  require_member_file();
  BoardLock lock(kMemberFileName, session, Use::kRead);
  return read_file(kMemberFileName);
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
  std::vector<std::string> findings = check_board(members, old_lines, host_users, config, &notes);
  for (std::string& f : list_findings(members, session)) findings.push_back(std::move(f));
  for (const std::string& f : findings) out << f << "\n";
  for (const std::string& n : notes) out << n << "\n";
  if (findings.empty()) {
    out << "no problems found\n";
    return 0;
  }
  return 1;
}

}  // namespace quorvane::editor
