#include "editor/command_kit.h"

#include <algorithm>
#include <ostream>

#include "editor/exchange.h"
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

void Warnings::add(const std::string& label, const std::string& text, bool about_config) {
  auto [it, fresh] = by_text_.try_emplace(text);
  if (fresh) {
    it->second = {label, 0, about_config};
    order_.push_back(text);
  } else {
    ++it->second.more;
  }
}

void Warnings::say(const Session& session) const {
  for (const std::string& text : order_) {
    const Seen& s = by_text_.at(text);
    const std::string more = s.more == 0 ? ""
                                         : " (and " + std::to_string(s.more) + " more record" +
                                               (s.more == 1 ? "" : "s") + ")";
    if (s.about_config)
      note(session, "note: " + text + "; " + s.first + more + " has it");
    else
      note(session, "warning: " + s.first + ": " + text + more);
  }
}

void validate(std::uint64_t n, const MemberRecord& before, const MemberRecord& after,
              const Config& config, const Session& session, const std::string& prefix,
              Warnings& warnings) {
  const std::vector<std::string> changed = differing_fields(before, after);
  for (const Problem& p : record_problems(after, config)) {
    const std::string label = prefix + record_label(n, after, session);
    if (p.refused && !session.force) throw Refusal(label + ": " + p.text);
    if (p.refused || std::find(changed.begin(), changed.end(), p.field) != changed.end())
      warnings.add(label, p.text, p.about_config);
  }
}

void level_note(const Session& session, double today) {
  note(session,
       "level: the member's next call sets the level from the host's user record again; to "
       "make it last, give expire=" +
           expire_date_text(today) +
           " expire-level=N too (the next call applies it and gives it to the host)");
}

}  // namespace quorvane::editor
