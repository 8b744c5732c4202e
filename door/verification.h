// Verification of members: settles the ratio the allowances use, verifies a member whose
// level reaches the configured threshold or lists the member for the sysop, and shows the
// "User Status" line.
#pragma once

#include <string>

#include "door/call_state.h"

namespace quorvane {

constexpr const char* kVerificationListName = "VERIFY.LST";

// Whether calls append to VERIFY.LST (VLIST=Y): without it a call never writes the list.
bool lists_for_verification(const Config& config);

// When the call asks for it (CallState::verify_at_lookup), sets in `record` (the caller's,
// about to be written by the lookup) the automatic verification this call's verification
// step will make, where the lookup can know it: a member of the ratio branch awaiting
// verification whose host level reaches the threshold, with no expiry due in this call (an
// expiry changes both first). The record is then written once, not twice.
void verify_at_lookup(CallState& state, MemberRecord& record);

// Runs inside the ratio branch, after the ratio line. Appends to VERIFY.LST (current
// directory) and the caller log as the step requires.
void verification_step(CallState& state);

// The text shown after "User Status --=> " for a status number.
std::string status_text(const Config& config, int status);

}  // namespace quorvane
