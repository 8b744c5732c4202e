// The one way a program waits for a byte-range lock another process holds: blocked in the
// kernel (F_OFD_SETLKW), so that the lock passes to a waiter the moment its holder lets go,
// and broken at a steady pace by a timer of this thread, so that the waiter still looks at
// the caller's line and at its time limit. Never a sleep loop, except on a network or FUSE
// file system, whose clients do not take a broken lock request well (platform/lock_wait.cpp).
#pragma once

#include <fcntl.h>

#include <chrono>
#include <functional>
#include <optional>

namespace quorvane {

// How often a blocked wait is broken to look around: a hang-up or a wait limit is noticed
// within this.
inline constexpr std::chrono::milliseconds kLockWaitTick{100};

enum class LockTaken { kHeld, kTimedOut, kFailed };

// Takes `range` on the open file `fd`: at once when it is free, else blocked until it is
// (kHeld), until `deadline` passes (kTimedOut; none: no limit), or until the lock cannot be
// had for another reason (kFailed, errno set). `between` (may be empty) runs at each break
// of the wait with the timer stopped, and may throw to end it.
LockTaken take_lock_range(int fd, const struct flock& range,
                          std::optional<std::chrono::steady_clock::time_point> deadline,
                          const std::function<void()>& between);

}  // namespace quorvane
