// DOS paths and DOS name case on a Linux file system.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// Maps a DOS path ("C:\SF\USERS.DAT") to a POSIX one: the drive letter through
// QUORVANE_DRIVE_<letter>, backslashes to "/". POSIX paths come back unchanged.
// Throws FatalError naming the variable when the drive has no mapping.
std::string map_dos_path(std::string_view path);

// The path of an existing file or directory. A path that exists exactly as given is taken as
// it is. Otherwise each component that does not exist with its exact name is matched
// case-insensitively (ASCII letters) in its directory, and only to a single entry; in a
// directory that other accounts may write (world-writable or sticky) only entries of this
// process's own account count, so nobody can plant a spelling there. When nothing matches,
// the last component keeps its spelling and the directories are resolved as far as they exist,
// which is the name a new file is created under. Maps DOS paths first. Throws FatalError when
// a component matches several entries.
std::string resolve_path(std::string_view path);

// resolve_path, giving in `looked` the lstat of the path it returns when it looked at that
// path itself (st_mode is 0 when it did not), so that the caller need not look again.
std::string resolve_path(std::string_view path, struct stat& looked);

// The status of what `resolved` names, a link followed, in `st`: `looked` (resolve_path's
// lstat of it) when that is no link, else a stat. False, with errno set, when nothing is there.
bool status_after_resolve(const std::string& resolved, const struct stat& looked, struct stat& st);

// A path taken from a file's text (a door line, the node file, a queue entry), unchanged. Text
// that holds a NUL, a name longer than 255 bytes or more than 4095 bytes names no file: a
// FatalError saying so about `source` (e.g. "line 9 of SFDOORS.DAT"), so that nothing is ever
// opened under a cut-short name.
std::string path_from_text(std::string_view text, std::string_view source);

// The names in directory `dir` ("" or "." for the current one), given to `use`. A run lists
// a directory once and keeps its names while the directory is unchanged, or changed only by
// this run (change_directory_names). False when the directory cannot be read.
bool list_directory(const std::string& dir,
                    const std::function<void(const std::vector<std::string>&)>& use);

// Whether the names of `dir` are kept and current, so that a look at them lists nothing.
bool directory_names_in_hand(const std::string& dir);

// Runs `change` (which creates `added` and/or removes `removed` in `dir`, either "" when
// none, and says whether it did) and keeps the kept names of `dir` current with it instead
// of listing the directory again. Returns what `change` returned.
bool change_directory_names(const std::string& dir, std::string_view added,
                            std::string_view removed, const std::function<bool()>& change);

// For tests: how many times this process has listed a directory.
std::size_t directory_listings_for_testing();

// The current directory's path, or "." when it cannot be found.
std::string current_directory();

// The path of an existing file with every link followed, or "" when there is none.
std::string real_path(const std::string& path);

// Directory part of a path ("" for a bare name), and the name after the last "/".
std::string dir_name(std::string_view path);
std::string base_name(std::string_view path);
// The directory a path lies in ("." for a bare name).
std::string directory_of(const std::string& path);

}  // namespace quorvane
