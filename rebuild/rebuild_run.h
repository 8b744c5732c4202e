// REBUILD's run: re-creates VORNAXIL.DAT in the current directory so that its record n
// belongs to user n of the host's SFUSERS.DAT, keeping, copying or restoring each user's
// member record or giving a default one, with its progress on the text screen.
#pragma once

#include <cstdint>

#include "screen/renderer.h"
#include "screen/window_kit.h"

namespace quorvane {

struct RebuildSummary {
  bool no_users = false;               // fewer than two host records: nothing was touched
  std::uint64_t users = 0;             // N
  std::uint64_t kept = 0;              // already at their own position
  std::uint64_t copied = 0;            // found further on in the member file
  std::uint64_t restored = 0;          // from the old-member list
  std::uint64_t defaulted = 0;         // found nowhere
  std::uint64_t kept_in_old_list = 0;  // records that would have been lost, added to the list
};

// Holds the member file's and the old-member list's locks for the run; both files are
// replaced by durable rewrites at the end, so a killed run leaves them as they were.
// `renderer` may be null (nothing drawn).
RebuildSummary run_rebuild(WindowKit& kit, ScreenRenderer* renderer);

// The progress figure and bar after position n of N.
void show_progress(WindowKit& kit, std::uint64_t n, double host_count);

// The program: console, screen and run; failures end it with one line and status 1.
int rebuild_main();

}  // namespace quorvane
