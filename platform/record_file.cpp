#include "platform/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace quorvane {

namespace {

// Reads until `size` bytes or end of file; returns the bytes read or -1 with errno set.
ssize_t pread_full(int fd, char* buf, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, buf + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

RecordFile::RecordFile(const std::string& path, std::size_t record_length)
    : path_(resolve_path(path)), record_length_(record_length) {
  if (record_length_ == 0) throw FatalError("cannot open", path_, "record length 0");
  fd_ = open_regular_file(path_, O_RDWR | O_CREAT);
  if (fd_ < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    // A file we may only read is still readable; writing it is then the error.
    fd_ = open_regular_file(path_, O_RDONLY);
  }
  if (fd_ < 0) throw_errno("cannot open", path_);
}

RecordFile::~RecordFile() {
  if (fd_ >= 0) close(fd_);
}

std::uint64_t RecordFile::length() const {
  struct stat st;
  if (fstat(fd_, &st) != 0) throw_errno("cannot read the length of", path_);
  return static_cast<std::uint64_t>(st.st_size);
}

std::size_t RecordFile::read(std::uint64_t n, void* buf) const { return read_block(n, 1, buf); }

std::size_t RecordFile::read_block(std::uint64_t n, std::size_t count, void* buf) const {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  if (n == 0) throw FatalError("cannot read", path_, "record number 0");
  if (count == 0) return 0;
  if (count > std::numeric_limits<std::size_t>::max() / record_length_ ||
      n - 1 > kMax / record_length_ || (n - 1) * record_length_ > kMax - count * record_length_) {
    throw FatalError("cannot read", path_, "record number " + std::to_string(n) + " out of range");
  }
  const std::size_t size = count * record_length_;
  const auto offset = static_cast<off_t>((n - 1) * record_length_);
  char* out = static_cast<char*>(buf);
  const ssize_t got = pread_full(fd_, out, size, offset);
  if (got < 0) throw_errno("cannot read", path_);
  std::memset(out + got, 0, size - static_cast<std::size_t>(got));
  return static_cast<std::size_t>(got);
}

void RecordFile::write(std::uint64_t n, const void* buf) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  if (n == 0) throw FatalError("cannot write", path_, "record number 0");
  if (n - 1 > (kMax - record_length_) / record_length_) {
    throw FatalError("cannot write", path_, "record number " + std::to_string(n) + " out of range");
  }
  const auto offset = static_cast<off_t>((n - 1) * record_length_);
  const char* in = static_cast<const char*>(buf);
  // What the record's place holds now, so that a write that fails half-way (a full disk,
  // an I/O error) can be taken back instead of leaving half a record.
  struct stat st;
  if (fstat(fd_, &st) != 0) throw_errno("cannot read the length of", path_);
  std::string old(record_length_, '\0');
  const ssize_t had = pread_full(fd_, old.data(), record_length_, offset);
  if (had < 0) throw_errno("cannot read", path_);
  std::size_t done = 0;
  while (done < record_length_) {
    const ssize_t w =
        pwrite(fd_, in + done, record_length_ - done, offset + static_cast<off_t>(done));
    if (w > 0) {
      done += static_cast<std::size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    const std::string reason = w < 0 ? std::strerror(errno) : "nothing written";
    if (done > 0) {
      // Best effort: the old bytes back, and the file its old length.
      const std::size_t back = std::min(done, static_cast<std::size_t>(had));
      if (back > 0) (void)pwrite(fd_, old.data(), back, offset);
      if (st.st_size < offset + static_cast<off_t>(done)) (void)ftruncate(fd_, st.st_size);
    }
    throw FatalError("cannot write", path_, reason);
  }
}

void RecordFile::truncate_records(std::uint64_t count) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  if (count > kMax / record_length_) throw FatalError("cannot truncate", path_, "too many records");
  while (ftruncate(fd_, static_cast<off_t>(count * record_length_)) != 0) {
    if (errno != EINTR) throw_errno("cannot truncate", path_);
  }
}

void RecordFile::sync() {
  if (fsync(fd_) != 0) throw_errno("cannot flush", path_);
}

}  // namespace quorvane
