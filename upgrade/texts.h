// Every text VXLIFT shows, and the names of the files it works on.
#pragma once

#include "common/board_files.h"

namespace quorvane::upgrade_texts {

constexpr const char* kTitle = " Quorvane Upgrade Utility ";
constexpr const char* kStatus = " Upgrade Quorvane Versions 2.x to 3.0 ";
constexpr const char* kRebuilding = "Rebuilding VORNAXIL.DAT";
constexpr const char* kOperationComplete = "Operation complete";

constexpr const char* kProgramFile = "VXLIFT.EXE";
constexpr const char* kFatalErrorFile = board_files::kFatalErrorFile;

constexpr const char* kAlreadyConverted =
    "VORNAXIL.DAT is already in the 3.0 layout; it was left unchanged.";
constexpr const char* kNeitherLayout =
    "VORNAXIL.DAT is neither a 2.x nor a 3.0 member file; it was left unchanged.";
// The line VORNAXIL.ERR gets for a partial record at the end: these, the byte count between.
constexpr const char* kPartialRecordAtEnd = "VORNAXIL.DAT ended in a partial 2.x record of ";
constexpr const char* kNotConverted = "; it was not converted.";
constexpr const char* kProgramFileElsewhere =
    "VXLIFT.EXE is not in this directory; no program file was deleted.";

}  // namespace quorvane::upgrade_texts
