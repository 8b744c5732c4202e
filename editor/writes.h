// Every write the editor makes to the board's files goes through here: the change is shown,
// logged with its old values (VORNAXIL.LOG) and then written and flushed, or, in a dry run,
// only shown. Callers hold the lock of the file they change.
#pragma once

#include <cstdint>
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

// A list file's lines: `line` appended, or the lines `removed` (by index) taken out, the
// other lines kept byte for byte.
void append_list_line(const std::string& list, const std::string& line, const Session& session,
                      std::ostream& out);
void remove_list_lines(const std::string& list, const std::vector<std::string>& lines,
                       const std::vector<std::size_t>& removed, const Session& session,
                       std::ostream& out);

// The name of a record as the sysop reads it: `#N "NAME"`.
std::string record_label(std::uint64_t n, const MemberRecord& r, const Session& session);

}  // namespace quorvane::editor
