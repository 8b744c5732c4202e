/*
 * Holds the member file as an array of records rewritten in place, with a name index kept in step
 * so that lookups see the current contents. Before write() replaces a member or contents() drops
 * one, the keep hook receives the record unless identical bytes were registered through aligned().
 * A position must therefore be registered once it is final, before other copies of its record are
 * overwritten, and contents() comes last.
 */
#include "rebuild/member_image.h"

#include <algorithm>
#include <cstring>

#include "common/text.h"
#include "platform/error.h"

namespace quorvane {

std::string record_name(const RecordBytes& r) { return std::string(stored_name(r.data())); }

std::string record_trimmed_name(const RecordBytes& r) { return trim_right(record_name(r)); }

bool record_holds_member(const RecordBytes& r) { return stored_member(r.data()); }

MemberImage::MemberImage(std::string_view file_bytes, KeepHook keep) : keep_(std::move(keep)) {
  searched_ = file_bytes.size() / kMemberRecordLength;
  // Rounded up, unlike searched_: with 82-byte records, 200 bytes give 2 searched records and a
  // third slot holding 36 bytes and zeros.
  const std::size_t count = (file_bytes.size() + kMemberRecordLength - 1) / kMemberRecordLength;
  records_.resize(count);
  by_name_.reserve(count);
  aligned_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t offset = i * kMemberRecordLength;
    const std::size_t n = std::min(kMemberRecordLength, file_bytes.size() - offset);
    RecordBytes& r = records_[i];
    r.fill(0);
    std::memcpy(r.data(), file_bytes.data() + offset, n);
    if (i < searched_ && record_holds_member(r)) by_name_[record_trimmed_name(r)].insert(i + 1);
  }
}

std::string MemberImage::bytes_key(const RecordBytes& r) {
  return std::string(reinterpret_cast<const char*>(r.data()), r.size());
}

RecordBytes MemberImage::read(std::uint64_t n) const {
  if (n >= 1 && n <= records_.size()) return records_[n - 1];
  return RecordBytes{};
}

std::uint64_t MemberImage::first_member_named(const std::string& trimmed_name) const {
  const auto it = by_name_.find(trimmed_name);
  // write() can leave an empty set behind for a name, which counts as not found.
  if (it == by_name_.end() || it->second.empty()) return 0;
  return *it->second.begin();
}

void MemberImage::write(std::uint64_t n, const RecordBytes& r) {
  if (n < 1 || n > records_.size() + 1)
    throw FatalError("rebuild", "VORNAXIL.DAT", "record written out of order");
  if (n == records_.size() + 1) {
    records_.push_back(r);
    return;  // past the searched range: not indexed, nothing overwritten
  }
  RecordBytes& slot = records_[n - 1];
  // An identical record loses nothing, so neither the hook nor the index is involved.
  if (slot == r) return;
  if (record_holds_member(slot) && keep_ && !aligned_.contains(bytes_key(slot))) keep_(slot);
  if (n <= searched_) {
    if (record_holds_member(slot)) {
      // The old name goes before the new one is added: when both records carry the same name, the
      // reverse order would erase the fresh entry.
      auto it = by_name_.find(record_trimmed_name(slot));
      if (it != by_name_.end()) it->second.erase(n);
    }
    if (record_holds_member(r)) by_name_[record_trimmed_name(r)].insert(n);
  }
  slot = r;
}

void MemberImage::aligned(std::uint64_t n) {
  if (n >= 1 && n <= records_.size()) aligned_.insert(bytes_key(records_[n - 1]));
}

std::string MemberImage::contents(std::uint64_t count) {
  // Whole records past the end are trimmed; a partial one is not a record to keep.
  for (std::uint64_t n = count + 1; n <= searched_; ++n) {
    const RecordBytes& r = records_[n - 1];
    if (record_holds_member(r) && keep_ && !aligned_.contains(bytes_key(r))) keep_(r);
  }
  std::string out;
  out.reserve(count * kMemberRecordLength);
  for (std::uint64_t n = 1; n <= count && n <= records_.size(); ++n)
    out.append(reinterpret_cast<const char*>(records_[n - 1].data()), kMemberRecordLength);
  return out;
}

}  // namespace quorvane
