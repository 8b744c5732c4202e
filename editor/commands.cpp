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
#include "editor/list_check.h"
#include "editor/list_files.h"
#include "editor/validation.h"
#include "editor/values.h"
#include "editor/writes.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/lock.h"
#include "platform/paths.h"
#include "platform/record_file.h"

namespace quorvane::editor {
namespace {

using Use = BoardLock::Use;

// What the two list files hold that no call would apply as the sysop meant it.
std::vector<std::string> list_findings(const MemberSource& members, const Session& session) {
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
  members.each([&lists](std::uint64_t, const MemberRecord& r) {
    if (r.holds_member()) lists.member_holds(stored_member_name(r.name));
  });
  return lists.findings();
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
  auto changed_record = [&](std::uint64_t n) {
    RecordChange c{n, file.read(n), {}};
    if (!c.before.holds_member()) {
      throw Refusal(record_label(n, c.before, session) + " holds no member (slot \"" +
                    escape_bytes(c.before.slot_marker) + "\"); nothing set");
    }
    c.after = c.before;
    for (const std::string& a : assignments) apply_assignment(c.after, a);
    return c;
  };
  // A first pass checks every record, so that nothing is written when one is refused; the
  // second writes them a batch at a time (each batch logged before it is written), so that
  // memory stays at one batch however many members match.
  Warnings warnings;
  for (std::uint64_t n : numbers) {
    const RecordChange c = changed_record(n);
    validate(n, c.before, c.after, config, session, "", warnings);
    // An expire date with the new member's expiry level 0 drops the member to level 0 on
    // that day, which is seldom what the sysop meant.
    if (sets_expire && c.after.expire_date != 0 && expiry_value(c.after.expiry_level) == 0) {
      note(session, "warning: " + record_label(n, c.after, session) + ": on " +
                        expire_date_text(c.after.expire_date) +
                        " the member drops to level 0 (expiry level 0); give expire-level=N "
                        "expire-status=N for the level and status after that day");
    }
  }
  warnings.say(session);
  if (sets_level) level_note(session, today);
  constexpr std::size_t kBatch = 4096;
  std::size_t changed = 0;
  std::optional<RecordChange> first;
  for (std::size_t at = 0; at < numbers.size(); at += kBatch) {
    std::vector<RecordChange> batch;
    for (std::size_t i = at; i < std::min(numbers.size(), at + kBatch); ++i)
      batch.push_back(changed_record(numbers[i]));
    if (!first) first = batch.front();
    changed += write.write(batch, out);
  }
  if (where) {
    out << numbers.size() << " members matched, " << changed
        << (session.dry_run ? " would change" : " changed") << "\n";
  } else if (changed == 0) {
    out << record_label(numbers.front(), first->before, session) << ": unchanged\n";
  } else if (!session.dry_run) {
    out << record_label(numbers.front(), first->after, session) << ": updated\n";
  }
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
    const FileMembers members(file);
    findings = check_members(members, old_lines, host ? &*host : nullptr, config, &notes);
    for (std::string& f : list_findings(members, session)) findings.push_back(std::move(f));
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
