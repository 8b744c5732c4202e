// A file of fixed-length records, read and written with pread/pwrite at record offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvane {

class RecordFile {
 public:
  // Opens for reading and writing, creating the file when it does not exist.
  RecordFile(const std::string& path, std::size_t record_length);
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  std::uint64_t length() const;  // bytes
  // Reads record n (from 1) into buf; bytes past the end of file read as zero.
  // Returns the number of bytes that were really in the file.
  std::size_t read(std::uint64_t n, void* buf) const;
  // Reads `count` records from n on into buf in one call; returns the bytes read.
  std::size_t read_block(std::uint64_t n, std::size_t count, void* buf) const;
  void write(std::uint64_t n, const void* buf);
  void truncate_records(std::uint64_t count);
  void sync();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::size_t record_length_;
  int fd_ = -1;
};

}  // namespace quorvane
