// What every program says about itself: the one --version text of the package, and how the
// command line of a program that takes no arguments (REBUILD, VXLIFT) is read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// The same for all four programs, so a sysop can tell which build a board runs.
std::string version_text();  // "Quorvane 3.0.0\n"

// The command line of a program whose work takes no arguments (REBUILD, VXLIFT): none runs
// it (nullopt); exactly "--help", "-h" or "help" prints `usage`, exactly "--version" the
// version; anything else is refused, so a mistyped switch never starts the work. Otherwise
// returns the exit status to end with, having changed nothing.
std::optional<int> answer_without_running(std::string_view program, std::string_view usage,
                                          const std::vector<std::string>& args);

// The refusal of `argument`: "NAME: unknown argument 'ARG'; see NAME --help" on standard
// error. Returns the exit status for a command line that could not be used (2).
int refuse_argument(std::string_view program, std::string_view argument);

// Writes text to standard output; returns 0, or 1 when it could not be written.
int print_text(std::string_view text);

}  // namespace quorvane
