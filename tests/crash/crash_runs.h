// The runs the crash tests trace: calls that archive, move, expire, notify, remove, restore
// and send queued files, REBUILD, VXLIFT and a member-editor change, each with its board and
// the checks of a state.
#pragma once

#include <cstdint>

#include "tests/crash/disk_model.h"

namespace quorvane::stress {

// Ann's slot in the runs' member file (record 550's block boundary falls inside its expire
// date).
inline constexpr std::uint64_t kAnnsSlot = 550;

// A call by Ann whose slot holds Bob (archived); her record lies in another slot (moved) with
// an expiry that falls due today; she has a removal line. `no_ratio`: her ratio is none.
TracedRun moving_expiring_call(bool no_ratio);
TracedRun moving_call();  // moving_expiring_call with a ratio
TracedRun restoring_call();
TracedRun queue_call();
TracedRun rebuild_run();
TracedRun vxlift_run();
TracedRun bracklen_run();

}  // namespace quorvane::stress
