#include "editor/board.h"

#include <chrono>
#include <ostream>
#include <vector>

#include "common/member_record.h"
#include "common/text.h"
#include "editor/values.h"
#include "platform/files.h"

namespace quorvane::editor {

void require_member_file() {
  if (!file_exists(kMemberFileName)) {
    throw Refusal(std::string("no member file ") + kMemberFileName +
                  " here; run bracklen in the board's data directory");
  }
}

Config board_config() {
  Config config;
  if (file_exists(kConfigFileName)) read_existing_config(kConfigFileName, config);
  return config;
}

LockWait lock_wait_of(const Session& session) {
  LockWait wait;
  if (session.wait_seconds) {
    wait.limit = std::chrono::milliseconds(static_cast<long long>(*session.wait_seconds * 1000));
  }
  wait.on_wait = [&session](const std::string& waited_for) {
    note_line(session, lock_wait_text(waited_for));
  };
  return wait;
}

void note_line(const Session& session, const std::string& line) {
  if (session.notes) *session.notes << "bracklen: " << line << "\n" << std::flush;
}

BoardLock::BoardLock(const std::string& file, const Session& session, Use use) {
  if (use == Use::kRead && file_exists(file) && !FileLock::may_write(file)) return;
  lock_.emplace(file, lock_wait_of(session));
  if (file == kMemberFileName && file_exists(file)) MemberFile::replay_journal(file);
}

std::uint64_t find_record(const MemberFile& file, std::string_view who) {
  const std::uint64_t count = file.whole_records();
  if (who.size() > 1 && who.front() == '#') {
    const std::string_view digits = who.substr(1);
    if (digits.find_first_not_of("0123456789") == std::string_view::npos) {
      std::optional<double> n = parse_number(digits);
      if (!n || *n < 1 || *n > static_cast<double>(count)) {
        throw Refusal("no record " + std::string(who) + "; " + kMemberFileName + " holds " +
                      std::to_string(count) + " records");
      }
      return static_cast<std::uint64_t>(*n);
    }
  }
  const std::string wanted = stored_member_name(who);
  if (wanted.empty()) throw Refusal("no member name given");
  const std::string folded = fold_case(wanted);
  std::vector<std::uint64_t> exact, any_case;
  file.scan(1, count, [&](std::uint64_t n, const MemberRecord& r) {
    if (!r.holds_member()) return true;
    if (names_match(stored_member_name(r.name), wanted))
      exact.push_back(n);
    else if (fold_case(stored_member_name(r.name)) == folded)
      any_case.push_back(n);
    return true;
  });
  const std::vector<std::uint64_t>& found = exact.empty() ? any_case : exact;
  if (found.empty())
    throw Refusal("no member named \"" + escape_bytes(wanted) + "\" in " + kMemberFileName);
  if (found.size() > 1) {
    std::string numbers;
    for (std::uint64_t n : found) numbers += (numbers.empty() ? "#" : ", #") + std::to_string(n);
    throw Refusal(std::to_string(found.size()) + " members are named \"" + escape_bytes(wanted) +
                  "\" (" + numbers + "); name one by its record number");
  }
  return found.front();
}

std::vector<std::uint64_t> follow_members(const MemberFile& file,
                                          const std::vector<MemberKey>& keys) {
  return follow_records(
      file, keys, [](const MemberKey& k) { return k.n; },
      [](const MemberKey& k) { return std::make_pair(k.name, k.slot); },
      [](const MemberRecord& r) { return std::make_pair(r.name, r.slot_marker); });
}

}  // namespace quorvane::editor
