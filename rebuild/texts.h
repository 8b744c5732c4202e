// Every text REBUILD shows or writes, and the names of the files it works on.
#pragma once

#include "common/board_files.h"

namespace quorvane::rebuild_texts {

// The blanks at both ends are part of the text and count when it is centred: these 58 characters
// give centred_column 40 - 29 = 11, so the text covers columns 11 to 68.
constexpr const char* kTitle = " Quorvane Rebuild Data And Alignment Utility, Version 3.0 ";
constexpr const char* kStatus = " For Quorvane Utility Version 3.0 ";

constexpr const char* kHostUserFile = board_files::kHostUserFile;
constexpr const char* kOldListFile = board_files::kOldMemberList;
constexpr const char* kConfigFile = board_files::kConfigFile;
constexpr const char* kDefaultRatioFile = board_files::kDefaultRatioFile;
constexpr const char* kNotFoundFile = "VORNAXIL.CHK";
constexpr const char* kRestoredFile = "USERBACK.CHK";
constexpr const char* kFatalErrorFile = board_files::kFatalErrorFile;

// The not-found list's block written at every run, after the date and time line.
constexpr const char* kNotFoundHeader[] = {
    "These users where NOT found in ANY Vornaxil Files",
    "Default information was used for each user listed",
    "Please Check each user with BRACKLEN completely!!!",
};
// restored_list_line counts this prefix in its fill to 35 characters, so a longer prefix means
// fewer hyphens and not a wider line.
constexpr const char* kListedPrefix = "[ ] ";
// Follows the hyphens directly, as no blank is put between them.
constexpr const char* kRestoredMessage = "Restored To VORNAXIL.DAT, Please Check";

constexpr const char* kSearchingFor = "Searching For:";
constexpr const char* kPercentComplete = "Percent Complete:";
// File names inside the messages are written out, not built from the constants above, so renaming
// a file means changing these texts as well.
constexpr const char* kCheckingMemberFile = " Checking VORNAXIL.DAT ";
constexpr const char* kCheckingOldList = " Checking VORNAXIL.OLD ";
constexpr const char* kUserNotFound = "User Not found";
constexpr const char* kUsingDefaults = "Using Default Values";
constexpr const char* kRebuilding = "Rebuilding VORNAXIL.DAT";
constexpr const char* kWaitingForCalls = "Waiting for the calls in progress to end";

constexpr const char* kOperationComplete = "Operation complete";
// Names the same file as kNotFoundFile; the two must be changed together.
constexpr const char* kCheckNotFound =
    "Remember to Check VORNAXIL.CHK For Users Needing Special Checking!!";
constexpr const char* kOldListNote =
    "VORNAXIL.OLD now contains duplicates or old users that where purged!";
constexpr const char* kRestoredNote =
    "USERBACK.CHK now contains restored users that should be checked!";

constexpr const char* kNoUsers = "FILE: SFUSERS.DAT -=> No Users Or File Not Found";
constexpr const char* kCopyHostFile = "Please copy SFUSERS.DAT to This directory and try again!";

}  // namespace quorvane::rebuild_texts
