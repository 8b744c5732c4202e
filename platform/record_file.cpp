#include "platform/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "common/derived_names.h"
#include "common/journal_entry.h"
#include "platform/account.h"
#include "platform/durable.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system_calls.h"

namespace quorvane {

namespace {

// Reads until `size` bytes or end of file; returns the bytes read or -1 with errno set.
ssize_t pread_full(int fd, char* buf, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = os::pread(fd, buf + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

bool pwrite_full(int fd, const char* buf, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = os::pwrite(fd, buf + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The unit a disk writes whole: the smallest sector in use.
constexpr std::uint64_t kSector = 512;

std::uint64_t inode_of_fd(int fd, const std::string& path) {
  struct stat st;
  if (os::fstat(fd, &st) != 0) throw_errno("cannot read the length of", path);
  return static_cast<std::uint64_t>(st.st_ino);
}

// Reports a journal name that is no journal of the file and removes the name (never what it
// names).
void remove_journal_name(const std::string& journal, const std::string& problem) {
  report_left_alone("removed " + journal + ": " + problem);
  if (os::unlink(journal.c_str()) != 0 && errno != ENOENT) throw_errno("cannot remove", journal);
}

// Opens the journal by its name: no link is followed and nothing blocks. A name there that is
// no journal of this file (a link, a FIFO or device, a file with a second name, one owned by
// an account that may not write `member`) is reported and removed by name, never opened
// through. Creates it (O_EXCL) when `create`, else -1 with errno ENOENT when there is none;
// -1 with errno set when this account may not open it.
int open_journal(const std::string& journal, const struct stat& member, bool create) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    int fd = os::open(journal.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == EINTR) continue;
    struct stat st {};
    std::string problem;
    if (fd < 0 && errno == ELOOP && os::lstat(journal.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      problem = "it is a symbolic link, not a journal";
    } else if (fd >= 0) {
      if (os::fstat(fd, &st) != 0) throw_errno("cannot read the status of", journal);
      problem = planted_problem(st, member);
      if (problem.empty()) {
        (void)os::fcntl_value(fd, F_SETFL, 0);
        return fd;
      }
      os::close(fd);
    } else if (errno != ENOENT || !create) {
      return -1;
    }
    if (!problem.empty()) {
      remove_journal_name(journal, problem);
      continue;
    }
    fd = os::open(journal.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Opens the journal for reading only, for an account that may not write the file: nothing is
// removed or made, and a name that is no journal of this file is passed over. -1 when there
// is none to read.
int open_journal_to_read(const std::string& journal, const struct stat& member) {
  int fd;
  do {
    fd = os::open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st {};
  if (os::fstat(fd, &st) != 0 || !planted_problem(st, member).empty()) {
    os::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// The record the journal's entry makes whole: its number and new bytes, when `entry` is an
// entry in force for this very file and the record holds only its old or new bytes, not yet
// all the new ones (a record changed since by a writer that keeps no journal is left alone).
std::optional<std::pair<std::uint64_t, std::string>> RecordFile::entry_to_apply(
    std::string_view entry) const {
  // Only a whole entry in force counts: a torn one was never followed by its in-place write,
  // and one for a file since replaced is not this file's.
  const auto decoded = journal_entry::decode(entry, record_length_);
  if (!decoded) return std::nullopt;
  const std::uint64_t n = decoded->record_number;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  if (decoded->inode != inode_of_fd(fd_, path_) || n == 0 ||
      n - 1 > (kMax - record_length_) / record_length_)
    return std::nullopt;
  std::string current(record_length_, '\0');
  const ssize_t had =
      pread_full(fd_, current.data(), record_length_, static_cast<off_t>((n - 1) * record_length_));
  if (had < 0) throw_errno("cannot read", path_);
  if (!journal_entry::only_old_or_new(current, *decoded) || current == decoded->new_record)
    return std::nullopt;
  return std::make_pair(n, std::string(decoded->new_record));
}

// For a reader that may not write the file: the record the journal's entry makes whole, read
// afresh at each call (writers may come and go between reads), as the replay would write it.
std::optional<std::pair<std::uint64_t, std::string>> RecordFile::pending_in_memory() const {
  if (!journal_in_memory_) return std::nullopt;
  std::string entry(journal_entry::entry_length(record_length_) + 1, '\0');
  const ssize_t got = pread_full(journal_fd_, entry.data(), entry.size(), 0);
  if (got < 0) throw_errno("cannot read", derived_names::journal_file(path_));
  entry.resize(static_cast<std::size_t>(got));
  return entry_to_apply(entry);
}

void RecordFile::replay_journal(const std::string& path, std::size_t record_length) {
  const std::string resolved = resolve_path(path);
  struct stat st;
  if (os::lstat(derived_names::journal_file(resolved).c_str(), &st) != 0) return;
  RecordFile file(resolved, record_length, Writes::kJournaled);
}

RecordFile::RecordFile(const std::string& path, std::size_t record_length, Writes writes)
    : record_length_(record_length), writes_(writes) {
  struct stat looked, st;
  path_ = resolve_path(path, looked);
  if (record_length_ == 0) throw FatalError("cannot open", path_, "record length 0");
  new_names_ = !status_after_resolve(path_, looked, st);
  fd_ = writes_ == Writes::kNone ? open_regular_file(path_, O_RDONLY, 0, st, looked)
                                 : open_regular_file(path_, O_RDWR | O_CREAT, 0666, st, looked);
  writable_ = fd_ >= 0 && writes_ != Writes::kNone;
  if (fd_ < 0 && writes_ != Writes::kNone &&
      (errno == EACCES || errno == EROFS || errno == EPERM)) {
    // A file we may only read is still readable; writing it is then the error.
    fd_ = open_regular_file(path_, O_RDONLY, 0666, st, looked);
  }
  if (fd_ < 0) throw_errno("cannot open", path_);
  if (writes_ == Writes::kJournaled) {
    try {
      replay();
      if (writable_) reserve_journal();
    } catch (...) {
      os::close(fd_);
      if (journal_fd_ >= 0) os::close(journal_fd_);
      throw;
    }
  }
}

RecordFile::~RecordFile() {
  if (fd_ >= 0) os::close(fd_);
  if (journal_fd_ >= 0) os::close(journal_fd_);
}

void RecordFile::replay() {
  const std::string journal = derived_names::journal_file(path_);
  struct stat member;
  if (os::fstat(fd_, &member) != 0) throw_errno("cannot read the status of", path_);
  if (!writable_) {
    // An account that may only read applies the entry in memory, at each read.
    journal_fd_ = open_journal_to_read(journal, member);
    journal_in_memory_ = journal_fd_ >= 0;
    return;
  }
  journal_fd_ = open_journal(journal, member, false);
  if (journal_fd_ < 0) {
    if (errno == EACCES || errno == EROFS) {
      // A journal this account may only read: its entry is applied in memory too.
      journal_fd_ = open_journal_to_read(journal, member);
      journal_in_memory_ = journal_fd_ >= 0;
      return;
    }
    if (errno == ENOENT) return;  // nothing to replay
    throw_errno("cannot open", journal);
  }
  const std::size_t length = journal_entry::entry_length(record_length_);
  std::string entry(length + 1, '\0');
  const ssize_t got = pread_full(journal_fd_, entry.data(), entry.size(), 0);
  if (got < 0) throw_errno("cannot read", journal);
  entry.resize(static_cast<std::size_t>(got));
  if (!journal_entry::is_journal(entry, record_length_)) {
    // A journal whose making was cut short is made again at its length; anything else under
    // its name is no journal of this file: the name goes, and the journal is made anew.
    const std::string retired = journal_entry::retired(record_length_);
    if (entry.size() < length && retired.compare(0, entry.size(), entry) == 0) {
      journal_full_ = false;
      return;
    }
    os::close(journal_fd_);
    journal_fd_ = -1;
    remove_journal_name(journal, "it is not a journal of " + base_name(path_));
    new_names_ = true;
    return;
  }
  journal_full_ = true;
  // Settled: the disk already holds a retired entry, so there is nothing to write or flush.
  const std::string settled = journal_entry::retired(record_length_);
  if (entry == settled) return;
  if (const auto apply = entry_to_apply(entry)) {
    write_in_place(apply->first, apply->second.data());
    if (os::fdatasync(fd_) != 0) throw_errno("cannot flush", path_);
  }
  retire_entry();
  if (os::fdatasync(journal_fd_) != 0) throw_errno("cannot flush", journal);
  // Only now, the retirement on disk, the journal is settled: a lost write of it leaves the
  // retired entry, and a torn one keeps the retired magic in its first bytes.
  (void)pwrite_full(journal_fd_, settled.data(), settled.size(), 0);
}

// Makes the journal at its full length before the first change, once: later entries only
// overwrite its block, so a full disk can stop a run only before it changed anything.
void RecordFile::reserve_journal() {
  const std::string journal = derived_names::journal_file(path_);
  if (journal_fd_ < 0) {
    struct stat st;
    if (os::fstat(fd_, &st) != 0) throw_errno("cannot read the length of", path_);
    journal_fd_ = open_journal(journal, st, true);
    if (journal_fd_ < 0) {
      // An account that may not create it beside the file (it may read the file only)
      // writes no record either.
      if (errno == EACCES || errno == EROFS || errno == EPERM) return;
      throw_errno("cannot open", journal);
    }
    // The member file's owner, group and mode: whoever may write the file may write it.
    if (st.st_gid != os::getegid())
      (void)os::fchown(journal_fd_, static_cast<uid_t>(-1), st.st_gid);
    if (st.st_uid != running_account())
      (void)os::fchown(journal_fd_, st.st_uid, static_cast<gid_t>(-1));
    (void)os::fchmod(journal_fd_, st.st_mode & 0666);
    new_names_ = true;
    journal_full_ = false;
  }
  if (!journal_full_) {
    const std::string retired = journal_entry::retired(record_length_);
    if (!pwrite_full(journal_fd_, retired.data(), retired.size(), 0))
      throw_errno("cannot write", journal);
    if (os::fdatasync(journal_fd_) != 0) throw_errno("cannot flush", journal);
    journal_full_ = true;
  }
  // A new journal's name (and a new file's) is on disk before a write relies on it.
  if (new_names_) {
    flush_directory(directory_of(path_));
    new_names_ = false;
  }
}

// The entry has served: its magic says so. One small write inside the journal's first
// sector, not flushed: should it be lost, the entry finds the record holding its new bytes.
void RecordFile::retire_entry() {
  if (journal_fd_ < 0) return;
  (void)pwrite_full(journal_fd_, journal_entry::kRetiredMagic.data(),
                    journal_entry::kRetiredMagic.size(), 0);
}

void RecordFile::write_journal(std::uint64_t n, const void* old_bytes, const void* buf) {
  const std::string journal = derived_names::journal_file(path_);
  reserve_journal();
  if (journal_fd_ < 0) throw_errno("cannot open", journal);
  const std::string entry =
      journal_entry::encode(inode_of_fd(fd_, path_), n,
                            std::string_view(static_cast<const char*>(old_bytes), record_length_),
                            std::string_view(static_cast<const char*>(buf), record_length_));
  if (!pwrite_full(journal_fd_, entry.data(), entry.size(), 0))
    throw_errno("cannot write", journal);
  if (os::fdatasync(journal_fd_) != 0) throw_errno("cannot flush", journal);
}

std::uint64_t RecordFile::length() const {
  struct stat st;
  if (os::fstat(fd_, &st) != 0) throw_errno("cannot read the length of", path_);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // The replay's write of a record past the end would lengthen the file to it.
  if (const auto pending = pending_in_memory())
    return std::max(size, pending->first * record_length_);
  return size;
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
  std::size_t had = static_cast<std::size_t>(got);
  if (const auto pending = pending_in_memory()) {
    if (pending->first >= n && pending->first - n < count) {
      const std::size_t at = static_cast<std::size_t>(pending->first - n) * record_length_;
      std::memcpy(out + at, pending->second.data(), record_length_);
      had = std::max(had, at + record_length_);
    }
  }
  return had;
}

void RecordFile::write(std::uint64_t n, const void* buf) {
  if (writes_ == Writes::kInPlace) {
    write_in_place(n, buf);
    return;
  }
  // Only a write across a sector can tear: one inside a 512-byte sector is written whole or
  // not at all, so it needs no journal entry, only its flush.
  const std::uint64_t start = (n - 1) * record_length_;
  if (n >= 1 && start / kSector == (start + record_length_ - 1) / kSector) {
    write_in_place(n, buf);
    if (new_names_) {
      flush_directory(directory_of(path_));
      new_names_ = false;
    }
    if (os::fdatasync(fd_) != 0) throw_errno("cannot flush", path_);
    return;
  }
  const Held held = held_at(n);
  write_journal(n, held.bytes.data(), buf);
  try {
    write_over(n, buf, held);
  } catch (...) {
    // The old bytes are back in place: the entry must not bring the new ones later.
    retire_entry();
    throw;
  }
  // Should this flush fail, the entry stays and the next open makes the record whole.
  if (os::fdatasync(fd_) != 0) throw_errno("cannot flush", path_);
  retire_entry();
}

RecordFile::Held RecordFile::held_at(std::uint64_t n) const {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  if (n == 0) throw FatalError("cannot write", path_, "record number 0");
  if (n - 1 > (kMax - record_length_) / record_length_) {
    throw FatalError("cannot write", path_, "record number " + std::to_string(n) + " out of range");
  }
  Held held{std::string(record_length_, '\0'), 0};
  const ssize_t had = pread_full(fd_, held.bytes.data(), record_length_,
                                 static_cast<off_t>((n - 1) * record_length_));
  if (had < 0) throw_errno("cannot read", path_);
  held.had = static_cast<std::size_t>(had);
  return held;
}

void RecordFile::write_in_place(std::uint64_t n, const void* buf) {
  write_over(n, buf, held_at(n));
}

void RecordFile::write_over(std::uint64_t n, const void* buf, const Held& held) {
  const auto offset = static_cast<off_t>((n - 1) * record_length_);
  const char* in = static_cast<const char*>(buf);
  // The file's length, so that a write that fails half-way (a full disk, an I/O error) can be
  // taken back instead of leaving half a record.
  struct stat st;
  if (os::fstat(fd_, &st) != 0) throw_errno("cannot read the length of", path_);
  std::size_t done = 0;
  while (done < record_length_) {
    const ssize_t w =
        os::pwrite(fd_, in + done, record_length_ - done, offset + static_cast<off_t>(done));
    if (w > 0) {
      done += static_cast<std::size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    const std::string reason = w < 0 ? std::strerror(errno) : "nothing written";
    if (done > 0) {
      // Best effort: the old bytes back, and the file its old length.
      const std::size_t back = std::min(done, held.had);
      if (back > 0) (void)os::pwrite(fd_, held.bytes.data(), back, offset);
      if (st.st_size < offset + static_cast<off_t>(done)) (void)os::ftruncate(fd_, st.st_size);
    }
    throw FatalError("cannot write", path_, reason);
  }
}

void RecordFile::truncate_records(std::uint64_t count) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  if (count > kMax / record_length_) throw FatalError("cannot truncate", path_, "too many records");
  while (os::ftruncate(fd_, static_cast<off_t>(count * record_length_)) != 0) {
    if (errno != EINTR) throw_errno("cannot truncate", path_);
  }
}

void RecordFile::sync() {
  if (os::fsync(fd_) != 0) throw_errno("cannot flush", path_);
}

}  // namespace quorvane
