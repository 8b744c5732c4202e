// DOS paths and DOS name case on a Linux file system.
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// Maps a DOS path ("C:\SF\USERS.DAT") to a POSIX one: the drive letter through
// QUORVANE_DRIVE_<letter>, backslashes to "/". POSIX paths come back unchanged.
// Throws FatalError naming the variable when the drive has no mapping.
std::string map_dos_path(std::string_view path);

// The path of an existing file or directory: each component that does not exist with its
// exact name is matched case-insensitively (ASCII letters) in its directory. When nothing
// matches, the last component keeps its spelling and the directories are resolved as far
// as they exist, which is the name a new file is created under. Maps DOS paths first.
std::string resolve_path(std::string_view path);

// Directory part of a path ("" for a bare name), and the name after the last "/".
std::string dir_name(std::string_view path);
std::string base_name(std::string_view path);

}  // namespace quorvane
