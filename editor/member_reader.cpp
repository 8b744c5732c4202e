/*
 * Reads fixed-length member records through one descriptor, opened by the constructor and closed
 * by the destructor. Every read goes through read_at, which takes an absolute offset, so the const
 * methods share no file position and need no order among themselves. The length is asked of the
 * file at each call, so growth between calls is seen.
 */
#include "editor/member_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace quorvane::editor {

MemberReader::MemberReader(const std::string& path) : path_(resolve_path(path)) {
  // Through the regular-file open: a FIFO or a device in the file's place is refused, not
  // waited on.
  fd_ = open_regular_file(path_, O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw FatalError("open", path_, std::strerror(errno));
}

MemberReader::~MemberReader() {
  if (fd_ >= 0) close(fd_);
}

std::uint64_t MemberReader::length() const {
  struct stat st;
  if (fstat(fd_, &st) != 0) throw FatalError("read", path_, "cannot find its length");
  return static_cast<std::uint64_t>(st.st_size);
}

std::string MemberReader::read_at(std::uint64_t offset, std::size_t count) const {
  std::string buf(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n =
        pread(fd_, buf.data() + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FatalError("read", path_, std::strerror(errno));
    // End of file: the string comes back shorter than count, and read and scan depend on that.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  buf.resize(done);
  return buf;
}

MemberRecord MemberReader::read(std::uint64_t n) const {
  // Records count from 1, so record 3 starts at 2 * kMemberRecordLength. A short read is filled up
  // with zeros because the decoder is handed a full record's length.
  std::string bytes = read_at((n - 1) * kMemberRecordLength, kMemberRecordLength);
  bytes.resize(kMemberRecordLength, '\0');
  return decode_record(reinterpret_cast<const unsigned char*>(bytes.data()));
}

void MemberReader::scan(
    std::uint64_t first, std::uint64_t last,
    const std::function<bool(std::uint64_t, const MemberRecord&)>& visit) const {
  constexpr std::uint64_t kBlock = 2048;  // records per read, about 164 KB
  const std::uint64_t end = std::min(last, whole_records());
  for (std::uint64_t n = first; n >= 1 && n <= end;) {
    // For records 1 to 5000 the blocks are 2048, 2048 and 904 (5000 - 4097 + 1).
    const std::uint64_t count = std::min(kBlock, end - n + 1);
    const std::string block = read_at((n - 1) * kMemberRecordLength,
                                      static_cast<std::size_t>(count * kMemberRecordLength));
    // Falls below count if the file shrank after end was worked out; zero then ends the scan,
    // which would otherwise never advance.
    const std::size_t got = block.size() / kMemberRecordLength;
    if (got == 0) return;
    const auto* p = reinterpret_cast<const unsigned char*>(block.data());
    for (std::size_t k = 0; k < got; ++k) {
      if (!visit(n + k, decode_record(p + k * kMemberRecordLength))) return;
    }
    n += got;
  }
}

std::string MemberReader::trailing() const {
  const std::uint64_t len = length();
  const std::uint64_t whole = len / kMemberRecordLength * kMemberRecordLength;
  return read_at(whole, static_cast<std::size_t>(len - whole));
}

}  // namespace quorvane::editor
