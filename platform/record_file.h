// A file of fixed-length records, read and written with pread/pwrite at record offsets.
//
// A journaled file makes every record write whole in a power cut too: a record that spans
// two 512-byte sectors (which a power cut can tear apart) goes first into a small journal
// beside the file (path + ".JNL", common/journal_entry.h: the file's inode, the record
// number, its old and new bytes, a checksum), flushed, then in place, flushed; a record
// within one sector is written in place and flushed. Opening the file replays an entry a
// crash left where the record holds only its old or new bytes, so a torn record is made
// whole again and a record changed since is left alone. The journal is made at its full
// length when a writable file is opened, and kept; an open that finds its entry retired
// flushes that once and clears it (settled), so the opens after it neither write nor flush it. An
// account that may only read the file never writes the journal: it reads each record as the replay
// would make it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane {

class RecordFile {
 public:
  // kNone: opened for reading only, never created (another program's file).
  enum class Writes { kInPlace, kJournaled, kNone };

  // Opens for reading and writing, creating the file when it does not exist. A journaled
  // file replays its journal first; open it under the lock its writers hold.
  RecordFile(const std::string& path, std::size_t record_length, Writes writes = Writes::kInPlace);
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  std::uint64_t length() const;  // bytes
  // Reads record n (from 1) into buf; bytes past the end of file read as zero.
  // Returns the number of bytes that were really in the file.
  std::size_t read(std::uint64_t n, void* buf) const;
  // Reads `count` records from n on into buf in one call; returns the bytes read.
  std::size_t read_block(std::uint64_t n, std::size_t count, void* buf) const;
  // A journaled write is on disk when it returns.
  void write(std::uint64_t n, const void* buf);
  void truncate_records(std::uint64_t count);
  void sync();
  const std::string& path() const { return path_; }

  // Replays the journal of the file at `path` without keeping it open, for a program that
  // reads the whole file by other means. Nothing happens when there is no journal.
  static void replay_journal(const std::string& path, std::size_t record_length);

 private:
  // What a record's place holds now: its bytes (zero past the end) and how many were there.
  struct Held {
    std::string bytes;
    std::size_t had = 0;
  };
  Held held_at(std::uint64_t n) const;
  void write_in_place(std::uint64_t n, const void* buf);
  // Writes record n over `held`, what its place held, which a write failing half-way puts back.
  void write_over(std::uint64_t n, const void* buf, const Held& held);
  void write_journal(std::uint64_t n, const void* old_bytes, const void* buf);
  void replay();
  void reserve_journal();
  void retire_entry();
  std::optional<std::pair<std::uint64_t, std::string>> entry_to_apply(std::string_view entry) const;
  std::optional<std::pair<std::uint64_t, std::string>> pending_in_memory() const;

  std::string path_;
  std::size_t record_length_;
  Writes writes_;
  int fd_ = -1;
  int journal_fd_ = -1;
  bool new_names_ = false;          // names created since the directory was last flushed
  bool writable_ = false;           // opened for writing
  bool journal_full_ = false;       // the open journal has its full length
  bool journal_in_memory_ = false;  // opened read-only: the entry is applied at each read
};

}  // namespace quorvane
