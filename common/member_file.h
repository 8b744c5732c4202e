// VORNAXIL.DAT: records from 1, 82 bytes each, no header. Reading past the end gives an
// empty slot; writing past the end extends the file. Only whole records are records: the bytes
// of a file cut short (a copy interrupted, a disk that filled) after its last whole record
// are never read as a member; their slot reads as an empty one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/member_record.h"
#include "platform/record_file.h"

namespace quorvane {

class MemberFile {
 public:
  // Creates the file when missing. Record writes are journaled (whole in a power cut, on
  // disk when write returns); opening replays a journal a crash left. Open under the lock.
  // An account that may only read the file reads each record as the replay would make it.
  explicit MemberFile(const std::string& path);
  // For a program that reads the whole file by other means: replays a journal a crash left.
  static void replay_journal(const std::string& path);

  double record_count() const;  // length / 82, a real number
  std::uint64_t whole_records() const;
  MemberRecord read(std::uint64_t n) const;
  // Writes record n; a write past a partial tail first drops it, so that its slot is empty.
  void write(std::uint64_t n, const MemberRecord& r);
  // The bytes after the last whole record (0 in a sound file), and the one line that tells
  // the sysop about them ("" when there are none).
  std::uint64_t partial_tail_bytes() const;
  std::string partial_tail_text() const;
  // Visits records first..last (whole records only) in large sequential blocks; the
  // visitor returns false to stop. Returns the record number it stopped at, or 0.
  std::uint64_t scan(std::uint64_t first, std::uint64_t last,
                     const std::function<bool(std::uint64_t, const MemberRecord&)>& visit) const;
  void truncate(std::uint64_t records);
  void sync();
  RecordFile& file() { return file_; }

 private:
  RecordFile file_;
};

}  // namespace quorvane
