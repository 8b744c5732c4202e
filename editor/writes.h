// Every write the editor makes to the board's files goes through here: the change is shown,
// logged with its old values (VORNAXIL.LOG, on disk first) and then written and flushed, or,
// in a dry run, only shown.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "common/member_file.h"
#include "common/member_record.h"
#include "editor/board.h"
#include "editor/session.h"
#include "platform/files.h"
#include "platform/lock.h"

namespace quorvane::editor {

struct RecordChange {
  std::uint64_t n = 0;
  MemberRecord before, after;
};

// The one way to write member records. A call holds its member's record from its lookup to
// its write-back, which would put its own copy back over an edit made meanwhile: the records
// to be written are held first (all on one descriptor; every record for a whole-file
// replace, as REBUILD does), each waited for a few seconds, and a member still in a call is
// refused with one line, nothing written. Then the member file's lock is taken and the file
// opened, its journal replayed. A dry run holds no record.
class MemberWrite {
 public:
  struct EveryRecord {};
  MemberWrite(const std::vector<std::uint64_t>& numbers, const Session& session);
  MemberWrite(EveryRecord, const Session& session);

  MemberFile& file() { return *file_; }

  // Shows each changed field as `#N "NAME": field OLD -> NEW`, logs and writes the records.
  // Returns how many records changed.
  std::size_t write(const std::vector<RecordChange>& changes, std::ostream& out);

  // Replaces the whole member file by what `produce` hands on in parts, keeping what it held
  // as a dated backup beside it (VORNAXIL.DAT.YYYYMMDD-HHMMSS.BAK, the member file's owner
  // and mode); returns the backup's name ("" in a dry run). Neither file is held whole.
  std::string replace(const std::function<void(const PartWriter&)>& produce);
  std::string replace(const std::string& bytes);

  // The fingerprint of the member file as it is now (read in blocks).
  std::string fingerprint();

 private:
  const Session& session_;
  std::string id_;  // of this run's change in the log, however many writes it takes
  std::optional<RecordLock> calls_;
  std::optional<BoardLock> lock_;
  std::optional<MemberFile> file_;
};

// Whether `name` is a backup the editor made of the member file (no directory, no link).
bool is_backup_name(const std::string& name);

// A list file's line appended, under its lock (an append keeps what recovery files say of
// the list).
void append_list_line(const std::string& list, const std::string& line, const Session& session,
                      std::ostream& out);

// What a change of a list file does to the lines it was shown: the lines `removed` (by
// index) go, the lines `appended` are added at the end, the others stay byte for byte.
struct ListEdit {
  std::vector<std::size_t> removed;
  std::vector<std::string> appended;
};
using ListDecision = std::function<ListEdit(const std::vector<std::string>& lines)>;

// The one way to rewrite a list file (common/taken_lines.h): under the list's lock, what dead
// nodes' recovery files hold goes back in first, then `decide` sees the list's lines and says
// what changes; each changed line is shown, logged and written. A dry run reads and shows
// only. Returns what changed.
ListEdit edit_list(const std::string& list, const ListDecision& decide, const Session& session,
                   std::ostream& out);

// The name of a record as the sysop reads it: `#N "NAME"`.
std::string record_label(std::uint64_t n, const MemberRecord& r, const Session& session);

}  // namespace quorvane::editor
