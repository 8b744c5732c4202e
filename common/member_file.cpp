/*
 * Gives numbered access to member records on top of a RecordFile, which does the journaling and
 * the raw reads and writes. Record counts are worked out from the file's length at each call, so
 * they follow writes and truncation. Records are encoded just before a write and decoded just
 * after a read.
 */
#include "common/member_file.h"

#include <algorithm>
#include <vector>

#include "platform/paths.h"

namespace quorvane {

MemberFile::MemberFile(const std::string& path)
    : file_(path, kMemberRecordLength, RecordFile::Writes::kJournaled) {}

void MemberFile::replay_journal(const std::string& path) {
  RecordFile::replay_journal(path, kMemberRecordLength);
}

// A partial tail shows as a fraction: 123 bytes give 1.5.
double MemberFile::record_count() const {
  return static_cast<double>(file_.length()) / static_cast<double>(kMemberRecordLength);
}

std::uint64_t MemberFile::whole_records() const { return file_.length() / kMemberRecordLength; }

MemberRecord MemberFile::read(std::uint64_t n) const {
  RecordBytes b{};
  // A partial record reads as the empty slot past the end, never as its bytes padded.
  if (file_.read(n, b.data()) < kMemberRecordLength) b.fill(0);
  return decode_record(b.data());
}

void MemberFile::write(std::uint64_t n, const MemberRecord& r) {
  const std::uint64_t whole = whole_records();
  // A write to record whole + 1 covers the tail itself, so only one further out must drop it
  // first. With 174 bytes (two records and 10 over), writing record 5 first cuts the file to 164;
  // otherwise those 10 bytes would begin record 3.
  if (n > whole + 1 && partial_tail_bytes() != 0) file_.truncate_records(whole);
  RecordBytes b = encode_record(r);
  file_.write(n, b.data());
}

std::uint64_t MemberFile::partial_tail_bytes() const {
  return file_.length() % kMemberRecordLength;
}

std::string MemberFile::partial_tail_text() const {
  const std::uint64_t extra = partial_tail_bytes();
  if (extra == 0) return "";
  return base_name(file_.path()) + " ends in a partial record (" + std::to_string(extra) +
         " bytes after record " + std::to_string(whole_records()) +
         "); it is not a member and its slot counts as empty";
}

std::uint64_t MemberFile::scan(
    std::uint64_t first, std::uint64_t last,
    const std::function<bool(std::uint64_t, const MemberRecord&)>& visit) const {
  constexpr std::size_t kBlock = 2048;  // records per read, about 164 KB
  // Fixed before the first visit, so records the visitor appends are not reached.
  const std::uint64_t end = std::min(last, whole_records());
  std::vector<unsigned char> buf(kBlock * kMemberRecordLength);
  for (std::uint64_t n = first; n >= 1 && n <= end;) {
    std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, end - n + 1));
    std::size_t got = file_.read_block(n, count, buf.data()) / kMemberRecordLength;
    // A read of less than one record ends the scan with 0, as reaching the end does.
    if (got == 0) break;
    for (std::size_t k = 0; k < got; ++k) {
      if (!visit(n + k, decode_record(&buf[k * kMemberRecordLength]))) return n + k;
    }
    n += got;
  }
  return 0;
}

void MemberFile::truncate(std::uint64_t records) { file_.truncate_records(records); }

void MemberFile::sync() { file_.sync(); }

}  // namespace quorvane
