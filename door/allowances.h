// The day's download allowances: a ratio account's files and bytes earned by uploads, with
// the minimum allowances and extra credit, or what is left of a download bank; the changed
// daily limits go back to the host through the daily limits write-back.
#pragma once

#include "door/call_state.h"

namespace quorvane {

// Runs the download-bank branch for account mode "Y" or "R", otherwise the ratio branch
// (ratio line, verification, file block, byte block). Changes state.limits, the bank allowance
// door line and the record's account mode and bank end mark, and shows its lines.
// Whether a member of this account mode takes the ratio branch (where verification is),
// rather than the bank branch (account mode Y or R).
bool takes_ratio_branch(const MemberRecord& member);

void ratio_and_allowances(CallState& state);

}  // namespace quorvane
