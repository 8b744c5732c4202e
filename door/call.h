// VORNAXIL's main routine: the fixed sequence of one call, from the command tail to the end
// of program, and the three ways out (normal end, the unusable door file, a failure no step
// handles).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace quorvane {

struct CallState;
class SerialDriver;

// The whole command tail (arguments joined by single blanks), trimmed and upper-cased;
// "SFDOORS.DAT" when empty.
std::string door_file_path_from_tail(std::string_view tail);
// Where the door file is: the tail as typed (before upper-casing) when it names a file,
// resolved as every path is; a missing door file is created under its upper-cased name in
// the directory so found.
std::string door_file_location_from_tail(std::string_view tail);
std::string command_tail(const std::vector<std::string>& args);

// The line the unusable door file leaves in VORNAXIL.ERR.
std::string door_file_error_line(const std::string& door_file_path, const LocalTime& t);

// Steps 1 to 7: start-up values, door-file path, today, configuration, door file, node file.
// Returns false when the door file is unusable: its line is in VORNAXIL.ERR, nothing was
// shown, and the program ends at once with status 0.
bool start_call(CallState& state, std::string_view tail);

// Steps 8 to 17: connect display to the closing prompt. state.terminal must be set.
// Throws CarrierLost from a key wait, FatalError for a failure no step handles.
void run_call(CallState& state, SerialDriver& driver);

// Whether standard error is (or shares its open file with) the caller's line; before the door
// file is read, by the line setting alone.
bool standard_error_is_line(const CallState& state);

// The program: arguments without the program name; returns the exit status.
int vornaxil_main(const std::vector<std::string>& args);

}  // namespace quorvane
