// What the editor's commands share: notes on standard error, the dry run's last line and the
// check of a record about to be written.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/member_record.h"
#include "editor/session.h"

namespace quorvane::editor {

// One line on the session's notes: "bracklen: LINE".
void note(const Session& session, const std::string& line);

// "dry run: nothing written", in a dry run.
void dry_run_footer(const Session& session, std::ostream& out);

// The warnings of one command's records, each text said once with the first record it is
// about and how many more; a gap in the configuration is a note of its own, once.
class Warnings {
 public:
  void add(const std::string& label, const std::string& text, bool about_config);
  void say(const Session& session) const;

 private:
  struct Seen {
    std::string first;
    std::size_t more = 0;
    bool about_config = false;
  };
  std::map<std::string, Seen> by_text_;
  std::vector<std::string> order_;
};

// Refuses a record the door could not use (unless --force); collects in `warnings` what is
// legal but surprising, about the fields that differ between `before` and `after` only.
void validate(std::uint64_t n, const MemberRecord& before, const MemberRecord& after,
              const Config& config, const Session& session, const std::string& prefix,
              Warnings& warnings);

// The note of a command that sets a level: the next call sets it from the host again.
void level_note(const Session& session, double today);

}  // namespace quorvane::editor
