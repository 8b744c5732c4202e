// The caller's member record: found in the caller's slot, moved from another slot, restored
// from the old-member list or created new, as one locked transaction at the start of the
// call; written back to the slot at the end.
#pragma once

#include <string>

#include "common/member_record.h"

namespace quorvane {

struct CallState;

enum class LookupOutcome {
  kInSlot,          // the slot held the caller
  kMoved,           // found in another slot and moved into the caller's slot
  kRestored,        // brought back from the old-member list
  kCreated,         // nothing found: the new record stands
  kNoRecordNumber,  // the door file holds no usable user number; nothing was written
};

// Takes the caller's record, then the member file and the old-member list, in the lock order
// of platform/lock.h.
// Holds both locks for its whole run, and from here to the write-back the caller's record
// (state.record_lock). Sets state.member and state.member_found.
LookupOutcome member_lookup(CallState& state);

// The caller's new record, with the default ratio table applied (not written).
MemberRecord new_record_for_caller(const CallState& state);

// Appends the record's line to the old-member list.
void archive(const CallState& state, const MemberRecord& record);

// Writes the caller's record buffer to slot R under the member-file lock, durably, and lets
// the record go. With an expiry applied in the call, the record as it was before the expiry
// is written instead and the record is kept: member_write_back_after_door_file writes the
// expiry once the door file is durable.
void member_write_back(CallState& state);
void member_write_back_after_door_file(CallState& state);

// The one local line shown when the door file's user number gives no record number.
std::string no_record_number_text(const std::string& user_number);

}  // namespace quorvane
