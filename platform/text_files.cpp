// Reading files and splitting them into lines the DOS way.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.h"
#include "platform/file_io.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system_calls.h"

namespace quorvane {

using file_io::Fd;
using file_io::is_trailer;
using file_io::kCtrlZ;

std::size_t end_of_text(std::string_view text) {
  // The end-of-file mark: a Ctrl-Z in the last, unended line, or one followed only by line
  // ends, ends the text there. A Ctrl-Z inside a line that goes on is kept as a byte.
  const std::size_t last_lf = text.rfind('\n');
  const std::size_t tail_start = last_lf == std::string_view::npos ? 0 : last_lf + 1;
  const std::size_t mark = text.find(kCtrlZ, tail_start);
  if (mark != std::string_view::npos) text = text.substr(0, mark);
  std::size_t trailer = text.size();
  while (trailer > 0 && is_trailer(text[trailer - 1])) --trailer;
  const std::size_t trailing_mark = text.find(kCtrlZ, trailer);
  if (trailing_mark != std::string_view::npos) text = text.substr(0, trailing_mark);
  return text.size();
}

namespace {

// The bytes of an open file, read to its end.
// `st` is its status at the open.
std::string read_open_file(const Fd& fd, const std::string& resolved, const struct stat& st) {
  std::string data;
  data.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = os::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno("cannot read", resolved);
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

}  // namespace

std::string read_file(const std::string& path) {
  struct stat st;
  return read_file(path, st);
}

std::string read_file(const std::string& path, struct stat& st) {
  struct stat looked;
  const std::string resolved = resolve_path(path, looked);
  Fd fd(open_regular_file(resolved, O_RDONLY, 0666, st, looked));
  if (fd.get() < 0) throw_errno("cannot open", resolved);
  return read_open_file(fd, resolved, st);
}

std::string read_file_range(const std::string& path, std::uint64_t offset, std::size_t length) {
  struct stat looked, st;
  const std::string resolved = resolve_path(path, looked);
  Fd fd(open_regular_file(resolved, O_RDONLY, 0666, st, looked));
  if (fd.get() < 0) throw_errno("cannot open", resolved);
  std::string data(length, '\0');
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n =
        os::pread(fd.get(), data.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_errno("cannot read", resolved);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  data.resize(done);
  return data;
}

std::string read_file_creating(const std::string& path) {
  struct stat looked, st;
  const std::string resolved = resolve_path(path, looked);
  Fd fd(open_regular_file(resolved, O_RDWR | O_CREAT, 0666, st, looked));
  if (fd.get() < 0) {
    // The two steps one at a time, so that a failure is reported as theirs.
    ensure_file_exists(path);
    return read_file(path);
  }
  return read_open_file(fd, resolved, st);
}

std::vector<std::string> read_lines_creating(const std::string& path) {
  return split_lines(read_file_creating(path));
}

std::vector<std::string> split_lines(std::string_view text) {
  text = text.substr(0, end_of_text(text));
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    std::size_t end = lf;
    if (end > start && text[end - 1] == '\r') --end;
    lines.emplace_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

std::vector<std::string> read_lines(const std::string& path) {
  return split_lines(read_file(path));
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::size_t size = 0;
  for (const auto& line : lines) size += line.size() + kCrLf.size();
  std::string text;
  text.reserve(size);
  for (const auto& line : lines) {
    text += line;
    text += kCrLf;
  }
  return text;
}

}  // namespace quorvane
