#include "editor/command_kit.h"

#include <ostream>

#include "editor/validation.h"
#include "editor/values.h"
#include "editor/writes.h"

namespace quorvane::editor {

void note(const Session& session, const std::string& line) {
  if (session.notes) *session.notes << "bracklen: " << line << "\n";
}

void dry_run_footer(const Session& session, std::ostream& out) {
  if (session.dry_run) out << "dry run: nothing written\n";
}

void validate(std::uint64_t n, const MemberRecord& r, const Config& config, const Session& session,
              const std::string& prefix) {
  for (const Problem& p : record_problems(r, config)) {
    const std::string line = prefix + record_label(n, r, session) + ": " + p.text;
    if (p.refused && !session.force) throw Refusal(line);
    note(session, "warning: " + line);
  }
}

}  // namespace quorvane::editor
