// REBUILD's run: re-creates VORNAXIL.DAT in the current directory so that its record n
// belongs to user n of the host's SFUSERS.DAT, keeping, copying or restoring each user's
// member record or giving a default one, with its progress on the text screen.
#pragma once

#include "rebuild/alignment.h"
#include "rebuild/rebuild_screen.h"
#include "screen/renderer.h"
#include "screen/window_kit.h"

namespace quorvane {

// The member file and the old-member list are read under their locks, the run is worked
// out and drawn without any lock held, and the files are replaced under the locks again,
// once nothing changed meanwhile (else worked out again first): a terminal that stops
// reading never holds up a node. The reports are on disk before the member file is
// replaced. `renderer` may be null (nothing shown).
RebuildSummary run_rebuild(WindowKit& kit, ScreenRenderer* renderer);

// The program: console, screen and run; failures end it with one line and status 1.
int rebuild_main();

}  // namespace quorvane
