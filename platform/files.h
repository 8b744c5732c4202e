// Files the DOS way, made safe: text lines, appends that are whole or absent, rewrites
// that are durable and atomic, and the existence check every list file gets first.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// Every path here is taken as the program spells it: DOS paths are mapped and existing names
// are resolved case-insensitively (platform/paths.h) inside each function.

constexpr std::string_view kCrLf = "\r\n";

bool file_exists(const std::string& path);

// file_exists, giving in `resolved` the path as resolve_path resolves it.
bool resolve_file(const std::string& path, std::string& resolved);

// The process's file mode creation mask (umask), left as it is.
unsigned current_umask();

// Why a file of this st_mode is refused: "it is a FIFO, not a regular file" and the like.
std::string non_regular_reason(unsigned mode);

// Opens for appending and closes at once: a missing file is created empty, an existing one
// is left as it is. Gives the path as resolved.
std::string ensure_file_exists(const std::string& path);

// The status of what `path` names (a link followed); false with errno set when nothing is
// there.
bool path_status(const std::string& path, struct stat& st);

// Removes the name `path`; false with errno set when it cannot.
bool remove_file(const std::string& path);

// The whole file as bytes; throws FatalError when it cannot be read.
std::string read_file(const std::string& path);

// The same, giving in `st` the status of the file it read.
std::string read_file(const std::string& path, struct stat& st);

// Up to `length` bytes of the regular file `path` from `offset` (fewer at its end); throws
// FatalError when it cannot be read.
std::string read_file_range(const std::string& path, std::uint64_t offset, std::size_t length);

// ensure_file_exists + read_file in one open (read and write) where that open succeeds.
std::string read_file_creating(const std::string& path);

// Splits text into lines: CR LF and lone LF end a line, a final Ctrl-Z (26) and what follows
// it is dropped, a last line without a line end still counts.
std::vector<std::string> split_lines(std::string_view text);

// read_file + split_lines.
std::vector<std::string> read_lines(const std::string& path);

// ensure_file_exists + read_lines, in one open where it succeeds.
std::vector<std::string> read_lines_creating(const std::string& path);

// Appends bytes with one write on an O_APPEND descriptor, creating the file. The appended
// text starts a line of its own: a trailing Ctrl-Z end mark (and what readers ignore after
// it) is cut off first, and a last line without its line end gets CR LF first, so the file
// reads to the same lines plus the new ones. The one function every append goes through. An
// append that cannot be written whole is cut back to the old length and reported as a
// FatalError.
void append_bytes(const std::string& path, std::string_view bytes);

// What an append does with a last line that has no line end: by default it gets CR LF and
// stays. Where `torn` says the line is what an append cut short left, it is cut off instead
// and handed to `cut` (for the one report) before the new bytes go in.
struct UnendedLastLine {
  std::function<bool(std::string_view line)> torn;
  std::function<void(std::string_view line)> cut;
};
// The same, for a path resolve_path just gave, with its lstat `looked` (st_mode 0 for none).
void append_resolved_bytes(const std::string& resolved, const struct stat& looked,
                           std::string_view bytes, const UnendedLastLine* unended = nullptr);

// append_bytes of text + CR LF.
void append_line(const std::string& path, std::string_view text);

// append_line, unless the file already holds that line: for a notice said once.
void append_line_once(const std::string& path, std::string_view text);

// Replaces the file's contents durably: a unique temporary in the same directory, flushed,
// renamed over the original, directory flushed. The temporary is created 0600 and given the
// original's owner, group and permission bits (new files: 0666 less the umask, as any file
// the programs create) before any content goes in. Leftover temporaries
// (".NAME.MACHINE.PID.HEX.tmp") of this machine's processes that no longer exist are removed
// (platform/machine.h); another machine's are left to it. On failure before the rename the
// temporary is removed, the original is untouched, and a FatalError is thrown; a failing flush
// after the rename throws ReplacedButNotFlushed: the new file stands.
void rewrite_file(const std::string& path, std::string_view contents);
// The same, but the directory is not flushed: for a file whose rename, lost in a power cut,
// leaves the old file, a state safe by itself, while nothing that follows relies on the new
// name being on disk. The system writes the name out in its own time.
void rewrite_file_name_unflushed(const std::string& path, std::string_view contents);
// The same rewrite, the contents made in parts (a file too large to hold in memory at once):
// `produce` hands each part in order to the writer it is given.
using PartWriter = std::function<void(std::string_view)>;
void rewrite_file_in_parts(const std::string& path,
                           const std::function<void(const PartWriter&)>& produce);

// Where the readers of a text stop: the offset of its trailing Ctrl-Z end mark (see
// split_lines), or its length when it has none.
std::size_t end_of_text(std::string_view text);

// Opens `path` (already resolved) with `flags` (O_CLOEXEC always added) as a regular file:
// never blocks on a FIFO or a device, and throws a FatalError saying what it is when `path`
// names a directory, FIFO, device or socket. Returns -1 with errno set for any other failure,
// for the caller's own message. The one open of every file the programs read, append to or
// replace.
int open_regular_file(const std::string& path, int flags, unsigned mode = 0666);

// The same, giving the opened file's status in `st` (filled by the fstat the check makes).
int open_regular_file(const std::string& path, int flags, unsigned mode, struct stat& st);

// The same, where `looked` is the lstat resolve_path just took of `path` (st_mode 0 when it
// took none): a regular file there is not looked at again before the open.
int open_regular_file(const std::string& path, int flags, unsigned mode, struct stat& st,
                      const struct stat& looked);

// For tests: called with the temporary's path after it is written and flushed, just before
// the rename. An empty function removes the hook.
void set_rewrite_hook_for_testing(std::function<void(const std::string& temp_path)> hook);

// Joins lines, each followed by CR LF.
std::string join_lines(const std::vector<std::string>& lines);

}  // namespace quorvane
