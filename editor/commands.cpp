#include "editor/commands.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>

#include "common/dates.h"
#include "common/host_user.h"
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
#include "platform/record_file.h"

namespace quorvane::editor {
namespace {

using Use = BoardLock::Use;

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

namespace {

constexpr std::uint64_t kBlock = 4096;  // records read under one hold of the lock

using Visit = std::function<void(std::uint64_t, const MemberRecord&)>;

// Visits every whole record in number order, a block at a time under the lock, so that a
// slow reader holds up no call and memory stays at one block.
void visit_in_order(MemberFile& file, const Session& session, const Visit& visit) {
  std::vector<MemberRecord> block;
  for (std::uint64_t n = 1;; n += block.size()) {
    block.clear();
    {
      BoardLock lock(kMemberFileName, session, Use::kRead);
      const std::uint64_t count = file.whole_records();
      if (n > count) return;
      file.scan(n, std::min(count, n + kBlock - 1), [&block](std::uint64_t, const MemberRecord& r) {
        block.push_back(r);
        return true;
      });
    }
    for (std::size_t i = 0; i < block.size(); ++i) visit(n + i, block[i]);
  }
}

// Visits the records `numbers` in their order, a block of them at a time under the lock.
void visit_numbers(MemberFile& file, const Session& session,
                   const std::vector<std::uint32_t>& numbers, const Visit& visit) {
  std::vector<MemberRecord> block;
  for (std::size_t at = 0; at < numbers.size(); at += block.size()) {
    block.clear();
    {
      BoardLock lock(kMemberFileName, session, Use::kRead);
      for (std::size_t i = at; i < std::min(numbers.size(), at + kBlock); ++i)
        block.push_back(file.read(numbers[i]));
    }
    for (std::size_t i = 0; i < block.size(); ++i) visit(numbers[at + i], block[i]);
  }
}

// The numbers of the records `list` shows, in its order. A key is kept per listed record
// only while sorting: a value, or for name and mode the text, beside the number.
std::vector<std::uint32_t> listed_numbers(MemberFile& file, const ListOptions& options,
                                          const Session& session, double today) {
  const bool by_text = options.sort == "name" || options.sort == "mode";
  std::vector<std::pair<double, std::uint32_t>> by_value;
  std::vector<std::pair<std::array<unsigned char, kNameWidth>, std::uint32_t>> by_text_key;
  std::vector<std::uint32_t> numbers;
  visit_in_order(file, session, [&](std::uint64_t n, const MemberRecord& r) {
    if (!passes(r, options.filter, today)) return;
    const auto number = static_cast<std::uint32_t>(n);
    if (options.sort == "number")
      numbers.push_back(number);
    else if (by_text)
      by_text_key.push_back({sort_key(r, options.sort).text, number});
    else
      by_value.push_back({sort_key(r, options.sort).value, number});
  });
  std::sort(by_value.begin(), by_value.end());
  std::sort(by_text_key.begin(), by_text_key.end());
  for (const auto& [key, n] : by_value) numbers.push_back(n);
  for (const auto& [key, n] : by_text_key) numbers.push_back(n);
  if (options.reverse) std::reverse(numbers.begin(), numbers.end());
  return numbers;
}

}  // namespace

int list_command(const ListOptions& options, bool aligned, std::ostream& out,
                 const Session& session) {
  require_member_file();
  const Config config = board_config();
  const double today = today_number(now());
  sort_key(MemberRecord(), options.sort);  // an unknown key is refused before any read
  std::optional<MemberFile> file;
  {
    BoardLock lock(kMemberFileName, session, Use::kRead);
    file.emplace(kMemberFileName);
  }
  TableWriter table(aligned, out);
  const std::vector<std::string> header = list_header();
  const bool streamed = options.sort == "number" && !options.reverse;
  std::vector<std::uint32_t> numbers;
  if (!streamed) numbers = listed_numbers(*file, options, session, today);
  // Every listed row, in order; a terminal's table is measured in a first pass.
  auto each_row = [&](const std::function<void(const std::vector<std::string>&)>& row) {
    row(header);
    const Visit visit = [&](std::uint64_t n, const MemberRecord& r) {
      if (!streamed || passes(r, options.filter, today)) row(list_row(n, r, config, session.text));
    };
    if (streamed)
      visit_in_order(*file, session, visit);
    else
      visit_numbers(*file, session, numbers, visit);
  };
  if (table.aligned()) each_row([&table](const std::vector<std::string>& r) { table.measure(r); });
  each_row([&table](const std::vector<std::string>& r) { table.write(r); });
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

namespace {

// The member file for check, read under the lock the caller holds.
class FileMembers : public MemberSource {
 public:
  explicit FileMembers(MemberFile& file) : file_(file) {}
  std::uint64_t length() const override { return file_.file().length(); }
  void each(const std::function<void(std::uint64_t, const MemberRecord&)>& visit) const override {
    file_.scan(1, file_.whole_records(), [&visit](std::uint64_t n, const MemberRecord& r) {
      visit(n, r);
      return true;
    });
  }
  MemberRecord read(std::uint64_t n) const override { return file_.read(n); }

 private:
  MemberFile& file_;
};

// The host's user file, read (never written) a block of users at a time.
class FileHostUsers : public HostSource {
 public:
  FileHostUsers() : file_(kHostUserFileName, kHostUserRecordLength, RecordFile::Writes::kNone) {}
  std::uint64_t users() const override { return file_.length() / kHostUserRecordLength; }
  std::string user(std::uint64_t n) const override {
    constexpr std::uint64_t kUsers = 1024;
    if (n < first_ || n >= first_ + block_.size() / kHostUserRecordLength) {
      block_.assign(kUsers * kHostUserRecordLength, '\0');
      block_.resize(file_.read_block(n, kUsers, block_.data()) / kHostUserRecordLength *
                    kHostUserRecordLength);
      first_ = n;
    }
    return host_user_from_record(reinterpret_cast<const unsigned char*>(block_.data()) +
                                 (n - first_) * kHostUserRecordLength)
        .searched_name;
  }

 private:
  mutable RecordFile file_;
  mutable std::string block_;
  mutable std::uint64_t first_ = 0;
};

}  // namespace

int check_command(std::ostream& out, const Session& session) {
  require_member_file();
  const Config config = board_config();
  std::vector<std::string> old_lines, notes, findings;
  {
    // Both files at one moment, locked in the door's order: a call that archives a member
    // between the two reads would otherwise show them twice.
    BoardLock member_lock(kMemberFileName, session, Use::kRead);
    MemberFile file(kMemberFileName);
    if (file_exists(kOldMemberFileName)) {
      BoardLock old_lock(kOldMemberFileName, session, Use::kRead);
      old_lines = read_lines(kOldMemberFileName);
    }
    std::optional<FileHostUsers> host;
    if (file_exists(kHostUserFileName)) host.emplace();
    findings = check_members(FileMembers(file), old_lines, host ? &*host : nullptr, config, &notes);
  }
  for (const std::string& f : findings) out << f << "\n";
  for (const std::string& n : notes) out << n << "\n";
  if (findings.empty()) {
    out << "no problems found\n";
    return 0;
  }
  return 1;
}

}  // namespace quorvane::editor
