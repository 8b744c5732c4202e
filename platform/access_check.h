// Looking before the first change: whether this process may read or write a file (with its
// effective rights), and where a program would be found on PATH. Nothing is opened or created.
#pragma once

#include <sys/stat.h>

#include <map>
#include <string>

namespace quorvane {

// Why the file at `path` (already resolved) could not be read: "" when it can; "missing",
// "it is a FIFO, not a regular file" (platform/files' words), else the system's words.
std::string read_problem(const std::string& path);

// Why a call could not change the file at `path` (already resolved): written in place,
// appended to, or replaced by a rewrite, with a lock file beside it. "" when it can. A missing
// file is fine when its directory takes new files; an existing one must be writable (a file
// with no write bit at all is "read-only") and so must its directory.
std::string write_problem(const std::string& path);

// write_problem of several files, each directory looked at once (a call's files lie in two).
// `looked` is resolve_path's lstat of `path` (st_mode 0 when it took none).
class WriteChecks {
 public:
  std::string problem(const std::string& path, const struct stat& looked);

 private:
  std::map<std::string, std::string> directories_;  // directory -> its problem
};

// Why no file could be created in or replaced in directory `dir`: "" when it can.
std::string directory_write_problem(const std::string& dir);

// The program's path as posix_spawnp would find it on PATH; "" when there is none.
std::string find_program(const std::string& name);

}  // namespace quorvane
