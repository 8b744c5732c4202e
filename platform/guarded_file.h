// Files of the data directory that another account could have put there and that a program
// nevertheless trusts (the editor's change log, its key and its backups): opened without
// following a link or blocking, taken only as a regular file with one link whose owner and
// write rights are those of the file they belong with, created O_EXCL with that file's owner,
// group and mode. Anything else is refused with one line naming it.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// The owner, group and permission bits a guarded file must have: those of `like`.
struct FileRights {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;  // permission bits

  static FileRights of(const std::string& like);  // FatalError when it cannot be looked at
};

// The whole file, when it is there; nullopt when missing. FatalError naming the file when it
// is a link, not a regular file, has other names, or is owned by or writable for an account
// that may not write a file of `rights`.
std::optional<std::string> read_guarded(const std::string& path, const FileRights& rights);

// The same, handed to `part` a block at a time (a file too large to hold); false when missing.
bool read_guarded_in_parts(const std::string& path, const FileRights& rights,
                           const std::function<void(std::string_view)>& part);

// Appends in one write and flushes, creating the file with `rights` (and flushing its
// directory) when missing; the checks of read_guarded first.
void append_guarded_durably(const std::string& path, std::string_view bytes,
                            const FileRights& rights);

// Creates the file O_EXCL with `rights` and `bytes`, flushed with its directory. False when the
// name is taken already (the caller picks another); FatalError on other failures.
bool create_guarded_durably(const std::string& path, std::string_view bytes,
                            const FileRights& rights);

// The same, the contents made in parts: `produce` hands each part to the writer it is given.
bool create_guarded_durably_in_parts(
    const std::string& path, const FileRights& rights,
    const std::function<void(const std::function<void(std::string_view)>&)>& produce);

// `count` bytes from the kernel's random source.
std::string random_bytes(std::size_t count);

}  // namespace quorvane
