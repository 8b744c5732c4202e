// The expiry check: once per call it shows the member's expire date and, when the date has
// passed, changes level, status and ratio to the values stored for that moment; inside the
// warning window it leaves the caller a reminder notice instead.
#pragma once

namespace quorvane {

struct CallState;

// Shows the "Expire Date" line and applies an expiry or a warning (see the header comment).
// Changes only the member record and door lines held in `state`; an applied expiry leaves the
// record as it was in state.record_before_expiry, for the write-back's crash order. An
// expiry whose change the host already shows (an earlier call's door file reached the host,
// its record write did not) changes the record alone.
void expiry_check(CallState& state);

}  // namespace quorvane
