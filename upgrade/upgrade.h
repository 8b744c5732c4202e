// VXLIFT: converts a member file of the 81-byte 2.x layout into the 82-byte member record,
// record by record in place of position, and then deletes its own program file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "screen/renderer.h"
#include "screen/window_kit.h"
#include "upgrade/conversion.h"

namespace quorvane {

enum class UpgradeOutcome { kConverted, kAlreadyConverted, kNeitherLayout };

// The run in the current directory, drawn on the kit's screen; `renderer` may be null. The
// member file is read and replaced under its lock, and drawn with no lock held. A partial
// record at the end is not converted and is reported with one line in VORNAXIL.ERR; a
// single Ctrl-Z there is an end mark and is dropped.
// `own_program` is the running program's file (may be empty): deleted when it lies in the
// current directory, as is VXLIFT.EXE there.
UpgradeOutcome run_upgrade(WindowKit& kit, ScreenRenderer* renderer,
                           const std::string& own_program);

// The program: console, screen and run; failures end it with one line and status 1.
int vxlift_main();

}  // namespace quorvane
