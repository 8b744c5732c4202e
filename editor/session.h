// What one run of the editor was told beyond its command's own words: how it shows and reads
// text, whether it only shows what it would write, and how long it waits for a lock.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "editor/text_form.h"

namespace quorvane::editor {

struct Session {
  TextForm text;
  bool dry_run = false;                // show what would change, write nothing
  bool force = false;                  // go ahead where a change would undo or lose something
  std::optional<double> wait_seconds;  // give up waiting for a lock after this long
  std::ostream* notes = nullptr;       // warnings and waiting notices (standard error)
  std::string command;                 // the words of the command, for the change log
};

}  // namespace quorvane::editor
