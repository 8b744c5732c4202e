// The account a program works as in a board's data directory, what the files it creates
// there are given, and the checks made of names that another account could have put there.
//
// A board belongs to one account: the owner of its member file (of the data directory when
// there is no member file yet, or root owns it). Root in a board of another account becomes
// that account before it opens any board file, so nothing it creates locks the nodes out and
// nothing the board's account plants is followed with root's rights.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane {

// The process's effective account, read once: it changes only where work_as_board_account
// switches (which reads it again) and in a child that switches after fork (read again there).
uid_t running_account();

// Whether a file of owner `uid` is one the running account may always use, whoever owns its
// directory: root's or its own.
bool owner_beyond_question(uid_t uid);

// The account name of `uid` as /etc/passwd names it, else the number. Read by hand: the call
// is linked statically, where the C library's account lookup would load shared libraries.
std::string account_name(uid_t uid);

// Whether the account `uid` belongs to group `gid`: its primary group, or a member of it in
// /etc/group.
bool account_in_group(uid_t uid, gid_t gid);

// The one rule for root in a board of another account; every program's main calls it before
// it opens a board file. The board is the current directory and `member_file` its member
// file. Run as root where the board's account is another, the process becomes that account for
// good (its uid, its primary group and its supplementary groups), and the one line saying so
// is returned; otherwise nothing changes and "" is returned. Throws FatalError when the switch
// fails. Either way the data directory is recorded for give_board_attributes.
std::string work_as_board_account(const std::string& member_file);

// Forgets the recorded data directory (for tests).
void forget_board_for_testing();

// What a new file at `path` gets when it lies in the recorded data directory (true): the
// owner, group and permission bits of the member file, or, while there is none (or `made`, a
// file just created, is it), the directory's owner and group with the umask's bits.
bool new_file_attributes(const std::string& path, struct stat& like, ino_t made = 0);

// For a file this process has just created (O_EXCL) at `path`, open as `fd`: when it lies in
// the recorded data directory it gets the owner (where this process may give it), group and
// permission bits of the member file, or the owner and group of the directory while there is
// no member file. Anything else is left as created. Best effort, as chown allows.
void give_board_attributes(int fd, const std::string& path);

// Why a file of status `st`, found under a name that another account may have put there,
// must be left alone; "" when it may be used: a regular file with one name, owned by root, by
// this process's account or by an account that may write `reference` (its owner, a member of
// its group when the group may write it, anyone when all may).
std::string planted_problem(const struct stat& st, const struct stat& reference);

// The names beside the file `path` that a program would leave alone (its lock file and its
// journal, when a link, not a regular file, of a second name or a stranger's), each with
// why, looked at without opening them: for a report.
std::vector<std::pair<std::string, std::string>> refused_names_beside(const std::string& path);

// The owner part of planted_problem alone, for a file that may have other names (a list file
// with its inode keepers).
std::string owner_problem(const struct stat& st, const struct stat& reference);

// Why a link is not followed where strict_directory holds.
inline constexpr std::string_view kLinkNotFollowed =
    "it is a symbolic link in a directory of another account, so it is not followed";

// Whether the running account differs from the owner of directory `dir` (filled in `dir_st`):
// then no link is followed at the last step of an open there, and a file is used only when
// planted_problem of it against the directory is "".
bool strict_directory(const std::string& dir, struct stat& dir_st);

// Where the one line about a name left alone or removed goes (report_left_alone): by default
// standard error; the door sends it to its error file as well.
void set_left_alone_sink(std::function<void(const std::string& line)> sink);
void report_left_alone(const std::string& line);

}  // namespace quorvane
