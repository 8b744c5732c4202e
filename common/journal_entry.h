// The member file's journal (the file "<member file>.JNL", platform/record_file.h): one entry
// of a fixed length, the record write in progress, so a torn in-place write is made whole by
// the next reader. The journal is made at that length once and kept: an entry that has served
// is retired by its magic, never by truncation, so no write of it needs a new block.
//   magic "QVJ2" (retired: "QVJ0"), the member file's inode (8 bytes), the record number (8),
//   the record's length (4), the record's old bytes, its new bytes, and an FNV-1a checksum of
//   all before it (4); numbers little-endian.
// An entry is applied only where each byte of the record is its old or its new one (what a
// torn write leaves), so an entry left behind never overwrites a record changed since.
// A leaf header (the standard library only): platform/ writes and replays entries, tests make
// them with the same encoder.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::journal_entry {

constexpr std::string_view kMagic = "QVJ2";
constexpr std::string_view kRetiredMagic = "QVJ0";
constexpr std::size_t kHeaderLength = 4 + 8 + 8 + 4;
constexpr std::size_t kChecksumLength = 4;

// The length of an entry (and of the journal) for records of `record_length` bytes.
constexpr std::size_t entry_length(std::size_t record_length) {
  return kHeaderLength + 2 * record_length + kChecksumLength;
}

inline std::uint32_t checksum(std::string_view bytes) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : bytes) h = (h ^ c) * 16777619u;
  return h;
}

inline void put_number(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

inline std::uint64_t get_number(std::string_view in, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i)
    v |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return v;
}

// The entry for changing record `n` (from 1) of the file with inode `inode` from `old_record`
// to `new_record` (of one length).
inline std::string encode(std::uint64_t inode, std::uint64_t n, std::string_view old_record,
                          std::string_view new_record) {
  std::string entry(kMagic);
  put_number(entry, inode, 8);
  put_number(entry, n, 8);
  put_number(entry, new_record.size(), 4);
  entry.append(old_record.substr(0, new_record.size()));
  entry.append(new_record.size() - std::min(old_record.size(), new_record.size()), '\0');
  entry.append(new_record);
  put_number(entry, checksum(entry), 4);
  return entry;
}

// A journal of `record_length` holding no entry in force: what a new journal is made with.
// Settled: found so, a journal has nothing for a replay to write or flush. A journal is made
// so, and put back so only after a flush made its retired entry durable (an entry's body is
// never all zero: its inode and record number are not 0).
inline std::string retired(std::size_t record_length) {
  std::string entry(entry_length(record_length), '\0');
  entry.replace(0, kRetiredMagic.size(), kRetiredMagic);
  return entry;
}

struct Entry {
  std::uint64_t inode = 0;
  std::uint64_t record_number = 0;
  std::string_view old_record, new_record;  // into the bytes decoded
};

// The entry `bytes` hold for records of `record_length`, or nullopt when they are not one
// whole entry in force of that length (retired, torn, or of another length).
inline std::optional<Entry> decode(std::string_view bytes, std::size_t record_length) {
  if (bytes.size() != entry_length(record_length) || bytes.substr(0, kMagic.size()) != kMagic ||
      get_number(bytes, bytes.size() - kChecksumLength, 4) !=
          checksum(bytes.substr(0, bytes.size() - kChecksumLength)) ||
      get_number(bytes, 20, 4) != record_length) {
    return std::nullopt;
  }
  return Entry{get_number(bytes, 4, 8), get_number(bytes, 12, 8),
               bytes.substr(kHeaderLength, record_length),
               bytes.substr(kHeaderLength + record_length, record_length)};
}

// Whether `bytes` are a journal of this format and length at all (an entry in force, retired
// or torn), rather than a file of something else under its name.
inline bool is_journal(std::string_view bytes, std::size_t record_length) {
  return bytes.size() == entry_length(record_length) &&
         (bytes.substr(0, 4) == kMagic || bytes.substr(0, 4) == kRetiredMagic);
}

// Whether `current`, the record's place now, holds at each byte the entry's old or new byte:
// the states a write of the new bytes over the old ones can leave, torn or not.
inline bool only_old_or_new(std::string_view current, const Entry& e) {
  if (current.size() != e.new_record.size()) return false;
  for (std::size_t i = 0; i < current.size(); ++i) {
    if (current[i] != e.old_record[i] && current[i] != e.new_record[i]) return false;
  }
  return true;
}

}  // namespace quorvane::journal_entry
