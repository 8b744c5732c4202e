// The board's files the editor reads and writes, all in the current directory, and finding
// the record a command names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/board_files.h"
#include "common/config.h"
#include "common/member_file.h"

namespace quorvane::editor {

constexpr const char* kMemberFileName = board_files::kMemberFile;
constexpr const char* kConfigFileName = board_files::kConfigFile;
constexpr const char* kOldMemberFileName = board_files::kOldMemberList;
constexpr const char* kRemovalListName = board_files::kRemovalList;
constexpr const char* kQueueFileName = board_files::kQueueFile;
constexpr const char* kHostUserFileName = board_files::kHostUserFile;

// Throws Refusal when there is no member file here (the editor is not run in the data
// directory), so that no command leaves new files in the wrong place.
void require_member_file();

// The configuration when the board has one; status texts empty otherwise. Never creates it.
Config board_config();

// The record a command names: "#N" is record N (a whole record of the file), anything else
// a member's name ("99" records, blanks trimmed; exact case first, then any case).
// Throws Refusal when nothing or more than one member matches.
std::uint64_t find_record(const MemberFile& file, std::string_view who);

}  // namespace quorvane::editor
