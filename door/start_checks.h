// The door's start-up checks. Before a call changes anything it looks at what it will need,
// so that a wrong directory, a 2.x member file, a missing door file or a file it may not write
// costs the board nothing; and `vornaxil --check` runs the same looks as a report.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace quorvane {

struct CallState;

// Before the configuration is read: whether VORNAXIL.CFG is there (a call in the wrong
// directory creates it, and is then told so). Throws FatalError when the data directory takes
// no new files.
bool config_present(const CallState& state);

// The door file before it is read: false when it is missing, after its line went to
// VORNAXIL.ERR and standard error (it is not created). Throws FatalError when it cannot be
// read.
bool door_file_present(const CallState& state);

// After the door file is read and before the first change: refuses a 2.x member file, an
// unusable QUORVANE_TRANSFER and any file the call may write but could not, each with one
// FatalError line that says nothing was changed.
void check_before_first_change(const CallState& state);

// The line that tells the sysop VORNAXIL.CFG had to be created (on the local console and in
// VORNAXIL.ERR): names the directory, which may not be the board's.
std::string created_config_text(const CallState& state);

// `vornaxil --check DOORFILE`: reads every file a call would read, looks at every file it
// would write, and reports one line per file on `out`, changing nothing. Returns 0 when a
// call would find everything in order, 1 otherwise.
int check_board(std::string_view tail, std::ostream& out);

}  // namespace quorvane
