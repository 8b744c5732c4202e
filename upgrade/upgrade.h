// VXLIFT: converts a member file of the 81-byte 2.x layout into the 82-byte member record,
// record by record in place of position, and then deletes its own program file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/member_record.h"
#include "screen/renderer.h"
#include "screen/window_kit.h"

namespace quorvane {

constexpr std::size_t kOldMemberRecordLength = 81;

// One 2.x record: bytes 0..72 as they are, the account mode the first character of the
// 8-character field at 73, bank size -1.
RecordBytes convert_old_record(const unsigned char* old_record);

// Every whole 2.x record of the file; a trailing partial record is dropped.
std::string convert_member_file(std::string_view old_file);

// Whether the file's slot markers stand at 82-byte strides rather than 81: a file already
// converted, which a second conversion would shift by a byte per record.
bool in_current_layout(std::string_view file);

enum class UpgradeOutcome { kConverted, kAlreadyConverted };

// The run in the current directory, drawn on the kit's screen; `renderer` may be null.
// `own_program` is the running program's file (may be empty): deleted when it lies in the
// current directory, as is VXLIFT.EXE there.
UpgradeOutcome run_upgrade(WindowKit& kit, ScreenRenderer* renderer,
                           const std::string& own_program);

// The program: console, screen and run; failures end it with one line and status 1.
int vxlift_main();

}  // namespace quorvane
