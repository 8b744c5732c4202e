// The names of the board's files. The programs' own files lie in the current directory; the
// host's node file, daily limits table and caller log in the host directory (named by
// appending to it), its user file in the current directory.
#pragma once

namespace quorvane::board_files {

constexpr const char* kMemberFile = "VORNAXIL.DAT";
constexpr const char* kConfigFile = "VORNAXIL.CFG";
constexpr const char* kDefaultRatioFile = "VORNAXIL.DFT";
constexpr const char* kOldMemberList = "VORNAXIL.OLD";
constexpr const char* kRemovalList = "VORNAXIL.RMV";
constexpr const char* kQueueFile = "VORNAXIL.SND";
constexpr const char* kWorkFile = "VORNAXIL.TMP";
constexpr const char* kFatalErrorFile = "VORNAXIL.ERR";
constexpr const char* kChangeLog = "VORNAXIL.LOG";     // the member editor's changes
constexpr const char* kChangeLogKey = "VORNAXIL.KEY";  // the key of its lines' checksums

constexpr const char* kHostUserFile = "SFUSERS.DAT";
constexpr const char* kNodeFile = "SFNODE.DAT";
constexpr const char* kDailyLimitsFile = "DAILYLMT.DAT";
constexpr const char* kCallerLog = "CALLERS.TMP";

}  // namespace quorvane::board_files
