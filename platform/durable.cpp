#include "platform/durable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system_calls.h"

namespace quorvane {

namespace {

struct Appended {
  std::string path;  // resolved
  bool created = false;
};

std::vector<Appended>& appended_files() {
  static std::vector<Appended> files;
  return files;
}

void fsync_path(const std::string& path, int flags, bool directory) {
  // A file is opened as every file is: a FIFO put in its place meanwhile is not waited on.
  int fd = directory ? -1 : open_regular_file(path, flags);
  while (directory && (fd = os::open(path.c_str(), flags | O_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (fd < 0) throw_errno(directory ? "cannot open directory" : "cannot open", path);
  if (os::fsync(fd) != 0 && !(directory && errno == EINVAL)) {
    const int err = errno;
    os::close(fd);
    errno = err;
    throw_errno(directory ? "cannot flush directory" : "cannot flush", path);
  }
  os::close(fd);
}

// Appends and says whether the append created the file. `looked`: resolve_path's lstat.
bool append_noting_creation(const std::string& resolved, const struct stat& looked,
                            std::string_view bytes, const UnendedLastLine* unended = nullptr) {
  struct stat st;
  const bool existed = status_after_resolve(resolved, looked, st);
  append_resolved_bytes(resolved, looked, bytes, unended);
  return !existed;
}

}  // namespace

void flush_directory(const std::string& dir) {
  fsync_path(dir.empty() ? "." : dir, O_RDONLY | O_DIRECTORY, true);
}

void append_bytes_flushed_later(const std::string& path, std::string_view bytes) {
  struct stat looked;
  const std::string resolved = resolve_path(path, looked);
  const bool created = append_noting_creation(resolved, looked, bytes);
  for (Appended& a : appended_files()) {
    if (a.path == resolved) {
      // Once set, it stays: a later append finds the file present, but its directory still awaits
      // a flush.
      a.created = a.created || created;
      return;
    }
  }
  appended_files().push_back(Appended{resolved, created});
}

void append_line_flushed_later(const std::string& path, std::string_view text) {
  std::string line(text);
  // The line end joins the text first, so both go out in one append.
  line += kCrLf;
  append_bytes_flushed_later(path, line);
}

void flush_appended_files() {
  std::vector<Appended> files;
  files.swap(appended_files());
  for (std::size_t i = 0; i < files.size(); ++i) {
    // If the second of three files fails, the second and third go back to the front of the list
    // and the first is not flushed again.
    try {
      fsync_path(files[i].path, O_RDONLY, false);
      if (files[i].created) flush_directory(directory_of(files[i].path));
    } catch (...) {
      // What is not flushed yet waits for the next try.
      appended_files().insert(appended_files().begin(), files.begin() + static_cast<long>(i),
                              files.end());
      throw;
    }
  }
}

void forget_vanished_appends_for_testing() {
  std::erase_if(appended_files(), [](const Appended& a) {
    struct stat st;
    return os::lstat(a.path.c_str(), &st) != 0 && errno == ENOENT;
  });
}

void append_bytes_durably(const std::string& path, std::string_view bytes,
                          const UnendedLastLine* unended) {
  struct stat looked;
  const std::string resolved = resolve_path(path, looked);
  const bool created = append_noting_creation(resolved, looked, bytes, unended);
  fsync_path(resolved, O_RDONLY, false);
  if (created) flush_directory(directory_of(resolved));
}

void append_line_durably(const std::string& path, std::string_view text,
                         const UnendedLastLine* unended) {
  std::string line(text);
  line += kCrLf;
  append_bytes_durably(path, line, unended);
}

void append_bytes_whole(const std::string& path, std::string_view bytes) {
  std::string text = file_exists(path) ? read_file(path) : std::string();
  text.resize(end_of_text(text));
  if (!text.empty() && text.back() != '\n') text += kCrLf;
  text += bytes;
  rewrite_file(path, text);
}

}  // namespace quorvane
