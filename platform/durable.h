// Flushes to disk, and appends whose flush is put off to one point: the call appends its
// caller-log lines, notices and list lines as it goes, and flushes each file once before
// the file that reports them (the door file) is replaced.
#pragma once

#include <string>
#include <string_view>

#include "platform/files.h"

namespace quorvane {

// fsync of a directory, so that a name created, renamed or removed in it stays. Throws FatalError
// on failure; a directory that cannot be flushed (EINVAL) is no error.
void flush_directory(const std::string& dir);

// append_bytes / append_line now, flushed at the next flush_appended_files(). A file the
// append creates gets its directory flushed then as well.
void append_bytes_flushed_later(const std::string& path, std::string_view bytes);
void append_line_flushed_later(const std::string& path, std::string_view text);

// Flushes every file appended to since the last call, each once, in the order first appended.
void flush_appended_files();

// For tests: forgets the appends waiting for a flush whose files are gone (a scratch
// directory removed), so that one test's appends never reach the next test's flush.
void forget_vanished_appends_for_testing();

// append_bytes / append_line and its flush at once (and the directory's, when the append
// created the file).
// `unended`: what becomes of an unended last line (platform/files.h).
void append_bytes_durably(const std::string& path, std::string_view bytes,
                          const UnendedLastLine* unended = nullptr);
void append_line_durably(const std::string& path, std::string_view text,
                         const UnendedLastLine* unended = nullptr);

// Appends `bytes` (whole lines) by a durable rewrite of the file, so that a kill or power
// cut leaves it as it was or with the whole block, never with part of it: a large write can
// be stopped between pages. For small files that nothing else appends to meanwhile (REBUILD's
// reports); the appended text starts a line of its own as append_bytes's does.
void append_bytes_whole(const std::string& path, std::string_view bytes);

}  // namespace quorvane
