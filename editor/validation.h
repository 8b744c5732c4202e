// Which values of a member record the door cannot use or would handle badly: the one rule
// behind `set`'s and `import`'s refusals and warnings and `check`'s findings.
#pragma once

#include <string>
#include <vector>

#include "common/config.h"
#include "common/member_record.h"

namespace quorvane::editor {

struct Problem {
  std::string text;           // one line naming the field as `show` does
  bool refused = false;       // the door cannot use the value (else legal but surprising)
  std::string field;          // the field it is about, by its export name
  bool about_config = false;  // a gap in VORNAXIL.CFG rather than in the record
};

// The problems of a record that holds a member ("99"); none for an empty slot.
std::vector<Problem> record_problems(const MemberRecord& r, const Config& config);

}  // namespace quorvane::editor
