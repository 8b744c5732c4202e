// The board's files the editor reads and writes, all in the current directory, the locks it
// takes on them, and finding the record a command names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// Where each member is now: its record number when that record still holds the name and
// slot marker, else the one other record that does (REBUILD moved it); 0 when no record or
// several do. One pass over the file for all that moved.
std::vector<std::uint64_t> follow_members(const MemberFile& file,
                                          const std::vector<MemberKey>& keys);

}  // namespace quorvane::editor
