// The board's files the editor reads and writes, all in the current directory, the locks it
// takes on them, and finding the record a command names.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/board_files.h"
#include "common/config.h"
#include "common/member_file.h"
#include "editor/session.h"
#include "platform/lock.h"

namespace quorvane::editor {

constexpr const char* kMemberFileName = board_files::kMemberFile;
constexpr const char* kConfigFileName = board_files::kConfigFile;
constexpr const char* kOldMemberFileName = board_files::kOldMemberList;
constexpr const char* kRemovalListName = board_files::kRemovalList;
constexpr const char* kQueueFileName = board_files::kQueueFile;
constexpr const char* kHostUserFileName = board_files::kHostUserFile;
constexpr const char* kChangeLogName = board_files::kChangeLog;

// Throws Refusal when there is no member file here (the editor is not run in the data
// directory), so that no command leaves new files in the wrong place.
void require_member_file();

// The configuration when the board has one; status texts empty otherwise. Never creates it.
Config board_config();

// How the session waits for a lock: up to its --wait, saying so on its notes while it waits.
LockWait lock_wait_of(const Session& session);
// One line on the session's notes (when it has any), shown at once.
void note_line(const Session& session, const std::string& line);

// The lock of one of the board's files, as the door and REBUILD take it. After a second of
// waiting it says so on the session's notes; it gives up after the session's --wait.
// A reading lock of an account that may not write the file reads without it (such an
// account can stall no writer, and may not create the lock file); its member file applies
// the journal's entry in memory instead. The member file's lock replays the journal a crash
// left, so that no reader sees a torn record.
class BoardLock {
 public:
  enum class Use { kRead, kWrite };
  BoardLock(const std::string& file, const Session& session, Use use);

 private:
  std::optional<FileLock> lock_;
};

// The record a command names: "#N" is record N (a whole record of the file); anything else,
// "#" and text that is no number included, a member's name, matched on the 30 bytes the
// record keeps (exact first, then by code page 437 case). Throws Refusal when nothing or
// more than one member matches.
std::uint64_t find_record(const MemberFile& file, std::string_view who);

// A member as an export row or a change-log entry names it: the record number it had and
// the record's name and slot marker (its bytes) then.
struct MemberKey {
  std::uint64_t n = 0;
  std::string name, slot;
};

// Where each of `items` is now: its record number (`number_of`) when that record's key
// (`record_key`) is still the item's (`key_of`), else the one other record with that key
// (REBUILD moved it); 0 when no record or several have it. One pass over the file for all
// that moved.
template <typename Item, typename NumberOf, typename KeyOf, typename RecordKey>
std::vector<std::uint64_t> follow_records(const MemberFile& file, const std::vector<Item>& items,
                                          NumberOf number_of, KeyOf key_of, RecordKey record_key) {
  using Key = std::decay_t<decltype(key_of(items.front()))>;
  const std::uint64_t count = file.whole_records();
  std::vector<std::uint64_t> out(items.size(), 0);
  std::vector<std::pair<Key, std::size_t>> moved;  // key, index
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::uint64_t n = number_of(items[i]);
    if (n >= 1 && n <= count && record_key(file.read(n)) == key_of(items[i])) {
      out[i] = n;
      continue;
    }
    moved.emplace_back(key_of(items[i]), i);
  }
  if (moved.empty()) return out;
  std::sort(moved.begin(), moved.end());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> found(moved.size(), {0, 0});  // n, count
  file.scan(1, count, [&](std::uint64_t n, const MemberRecord& r) {
    const Key key = record_key(r);
    auto it = std::lower_bound(moved.begin(), moved.end(), key,
                               [](const auto& m, const Key& k) { return m.first < k; });
    for (; it != moved.end() && it->first == key; ++it) {
      auto& f = found[static_cast<std::size_t>(it - moved.begin())];
      if (f.second++ == 0) f.first = n;
    }
    return true;
  });
  for (std::size_t j = 0; j < moved.size(); ++j)
    if (found[j].second == 1) out[moved[j].second] = found[j].first;
  return out;
}

// follow_records of members named by their record number, name and slot marker.
std::vector<std::uint64_t> follow_members(const MemberFile& file,
                                          const std::vector<MemberKey>& keys);

}  // namespace quorvane::editor
