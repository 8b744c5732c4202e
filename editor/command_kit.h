// What the editor's commands share: notes on standard error, the dry run's last line and the
// check of a record about to be written.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "common/config.h"
#include "common/member_record.h"
#include "editor/session.h"

namespace quorvane::editor {

// One line on the session's notes: "bracklen: LINE".
void note(const Session& session, const std::string& line);

// "dry run: nothing written", in a dry run.
void dry_run_footer(const Session& session, std::ostream& out);

// Refuses a record the door could not use (unless --force); notes what is legal but
// surprising. A note about the configuration (a status with no text) is said once per run.
void validate(std::uint64_t n, const MemberRecord& r, const Config& config, const Session& session,
              const std::string& prefix);

}  // namespace quorvane::editor
