// The member file's journal entry (the file "<member file>.JNL", platform/record_file.h): the
// one record write in progress, so a torn in-place write is made whole by the next reader.
//   magic "QVJ1", the member file's inode (8 bytes), the record number (8), the record's
//   length (4), the record's bytes, and an FNV-1a checksum of all before it (4); numbers
//   little-endian.
// A leaf header (the standard library only): platform/ writes and replays entries, tests make
// them with the same encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::journal_entry {

constexpr std::string_view kMagic = "QVJ1";
constexpr std::size_t kHeaderLength = 4 + 8 + 8 + 4;
constexpr std::size_t kChecksumLength = 4;

// The length of an entry for records of `record_length` bytes.
constexpr std::size_t entry_length(std::size_t record_length) {
  return kHeaderLength + record_length + kChecksumLength;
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

// The entry for writing `record` as record `n` (from 1) of the file with inode `inode`.
inline std::string encode(std::uint64_t inode, std::uint64_t n, std::string_view record) {
  std::string entry(kMagic);
  put_number(entry, inode, 8);
  put_number(entry, n, 8);
  put_number(entry, record.size(), 4);
  entry.append(record);
  put_number(entry, checksum(entry), 4);
  return entry;
}

struct Entry {
  std::uint64_t inode = 0;
  std::uint64_t record_number = 0;
  std::string_view record;  // into the bytes decoded
};

// The entry `bytes` hold for records of `record_length`, or nullopt when they are not one
// whole entry of that length (torn, or another file's).
inline std::optional<Entry> decode(std::string_view bytes, std::size_t record_length) {
  if (bytes.size() != entry_length(record_length) || bytes.substr(0, kMagic.size()) != kMagic ||
      get_number(bytes, bytes.size() - kChecksumLength, 4) !=
          checksum(bytes.substr(0, bytes.size() - kChecksumLength)) ||
      get_number(bytes, 20, 4) != record_length) {
    return std::nullopt;
  }
  return Entry{get_number(bytes, 4, 8), get_number(bytes, 12, 8),
               bytes.substr(kHeaderLength, record_length)};
}

}  // namespace quorvane::journal_entry
