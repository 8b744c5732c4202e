// The host's daily limits table DAILYLMT.DAT: finding and splitting the caller's level line
// in either layout, and writing the adjusted limits back into it for the host to enforce.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "door/call_state.h"

namespace quorvane {

// Fills state.limits from the table in the host directory for the caller's security level.
// A missing level line is reported on the local screen only; a table that cannot be read is
// reported there too, and the call goes on with empty (zero) limits and no write-back.
void read_daily_limits(CallState& state);

// Rewrites the table under its lock, from its current contents: every line normalised, the
// caller's level line(s) replaced. Does nothing when the table was not read, and never
// creates the table.
void write_back_daily_limits(CallState& state);

// The pieces, for tests and for the two steps above.

// Leading blanks off, a-z upper-cased: the form every line is examined and written in.
std::string normalise_table_line(std::string_view line);

// Fields of a line cut at every comma; empty fields are kept, blanks inside are kept.
std::vector<std::string> split_commas(std::string_view line);

// True when the first field, trimmed, equals the level key.
bool is_level_line(std::string_view normalised_line, std::string_view level_key);

// The values kept from the table's lines for `level_key`. level_found says whether a level
// line was found; table_read is set.
DailyLimits parse_daily_limits(const std::vector<std::string>& lines, std::string_view level_key);

// The line written for the caller's level, from the limits as they stand.
std::string rewritten_level_line(const DailyLimits& limits);

// The table's lines as the write-back leaves them.
std::vector<std::string> rewrite_daily_limits(const std::vector<std::string>& lines,
                                              const DailyLimits& limits);

}  // namespace quorvane
