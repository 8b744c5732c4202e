// What a board that several machines may share needs of the platform. Names that mean "this
// process" carry a part that tells this machine from the others beside the pid, and only this
// machine's own names are ever judged dead (another machine's pids mean nothing here). And a
// look at whether a directory lies on a network or FUSE file system.
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// This machine's part of such names: the host name (letters, digits and '-' only, at most 16)
// and 8 hex digits of a hash of the boot id and the pid namespace, so that two machines, or two
// containers of one kernel, never make the same name with the same pid. Never holds a '.'.
const std::string& machine_part();

// The owner part of this process's names: "<machine part>.<pid>".
std::string process_owner();

// Whether `owner` ("<machine part>.<pid>", or the bare pid that programs before machine
// parts wrote) names a process of this machine that no longer exists. False for this
// process, for a live one, for another machine's names and for anything else.
bool owner_dead_here(std::string_view owner);

// The type of the network or FUSE file system that `dir` lies on, as the mount table names it
// ("nfs4", "fuse.glusterfs", ...), or "" when it is local (or cannot be told).
std::string shared_file_system(const std::string& dir);

// Whether the open file `fd` lies on a network or FUSE file system.
bool on_shared_file_system(int fd);

}  // namespace quorvane
