// Every write the editor makes to the board's files goes through here: the change is shown,
// logged with its old values (VORNAXIL.LOG) and then written and flushed, or, in a dry run,
// only shown. Callers hold the lock of the file they change.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "common/member_file.h"
#include "common/member_record.h"
#include "editor/session.h"

namespace quorvane::editor {

struct RecordChange {
  std::uint64_t n = 0;
  MemberRecord before, after;
};

// Shows each changed field as `#N "NAME": field OLD -> NEW` and writes the records.
// Returns how many records changed.
std::size_t write_records(MemberFile& file, const std::vector<RecordChange>& changes,
                          const Session& session, std::ostream& out);

// Replaces the whole member file by `bytes`, keeping what it held as a dated backup beside
// it (VORNAXIL.DAT.YYYYMMDD-HHMMSS.BAK); returns the backup's name ("" in a dry run).
std::string replace_member_file(const std::string& old_bytes, const std::string& bytes,
                                const Session& session);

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
