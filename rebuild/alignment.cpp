#include "rebuild/alignment.h"

#include <cstring>
#include <limits>

#include "common/member_record.h"
#include "common/old_member_list.h"
#include "platform/error.h"
#include "platform/files.h"
#include "rebuild/restore.h"
#include "rebuild/texts.h"

namespace quorvane {
namespace {

std::uint64_t hash_bytes(std::string_view s) {
  std::uint64_t h = 1469598103934665603ULL;  // FNV-1a
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
  return h;
}

std::string_view trimmed_name(const unsigned char* record) {
  const std::string_view name = stored_name(record);
  const std::size_t end = name.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view() : name.substr(0, end + 1);
}

bool holds_member(const unsigned char* record) { return stored_member(record); }

// An open-addressing table from a name's hash to a few record positions. `key` is a position
// whose record carries the name (0 marks a free slot); several names may share a hash, so a
// lookup is given the test that tells its name.
class NameTable {
 public:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t key = 0;
    std::uint32_t first = 0;
    std::uint32_t last = 0;
  };

  template <class IsName>
  Slot* find(std::uint64_t hash, IsName is_name) {
    if (slots_.empty()) return nullptr;
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.key == 0) return nullptr;
      if (s.hash == hash && is_name(s.key)) return &s;
    }
  }
  Slot& insert(std::uint64_t hash, std::uint32_t key) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    ++used_;
    return place(Slot{hash, key, 0, 0});
  }
  void release() {
    std::vector<Slot>().swap(slots_);
    used_ = 0;
  }

 private:
  Slot& place(const Slot& slot) {
    std::size_t i = slot.hash & mask_;
    while (slots_[i].key != 0) i = (i + 1) & mask_;
    slots_[i] = slot;
    return slots_[i];
  }
  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& s : old)
      if (s.key != 0) place(s);
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t used_ = 0;
};

// Where a position's record comes from: a record of the member file as read (its position),
// or one the run made (restored or default), flagged by the top bit.
constexpr std::uint32_t kMade = 0x80000000u;

class Aligner {
 public:
  explicit Aligner(AlignmentInput& in)
      : in_(in),
        file_(reinterpret_cast<const unsigned char*>(in.member_file.data())),
        searched_(in.member_file.size() / kMemberRecordLength),
        total_((in.member_file.size() + kMemberRecordLength - 1) / kMemberRecordLength),
        old_list_(std::move(in.old_lines)) {
    if (total_ >= kMade || in.users >= kMade)
      throw FatalError("rebuild", rebuild_texts::kMemberFile, "too many records");
    if (total_ > searched_) {  // a partial last record reads as its bytes, then zeros
      std::memcpy(partial_.data(), file_ + searched_ * kMemberRecordLength,
                  in.member_file.size() - searched_ * kMemberRecordLength);
    }
  }

  Alignment run() {
    Alignment out;
    index_member_file();
    out.users.reserve(in_.users);
    source_.assign(in_.users + 1, 0);
    state_.assign(total_ + 1, 0);
    saved_next_.assign(total_ + 1, 0);
    for (std::uint64_t n = 1; n <= in_.users; ++n) align_user(n, out);
    orig_heads_.release();
    aligned_.release();
    saved_.release();
    std::vector<std::uint32_t>().swap(orig_next_);
    std::vector<std::uint32_t>().swap(saved_next_);
    finish(out);
    return out;
  }

 private:
  enum : std::uint8_t { kPushedOut = 1, kTakenBack = 2 };

  const unsigned char* original(std::uint64_t p) const {
    return p <= searched_ ? file_ + (p - 1) * kMemberRecordLength : partial_.data();
  }
  const unsigned char* from_source(std::uint32_t source) const {
    return (source & kMade) ? made_[source & ~kMade].data() : original(source);
  }
  // Position p's final record; p is aligned.
  const unsigned char* final_record(std::uint64_t p) const { return from_source(source_[p]); }

  auto named_as_read(std::string_view name) const {
    return [this, name](std::uint32_t p) { return trimmed_name(original(p)) == name; };
  }

  // The "99" records of the searched range, each name's positions chained in order.
  void index_member_file() {
    orig_next_.assign(searched_ + 1, 0);
    for (std::uint64_t p = searched_; p >= 1; --p) {
      const unsigned char* r = original(p);
      if (!holds_member(r)) continue;
      const std::string_view name = trimmed_name(r);
      const std::uint64_t h = hash_bytes(name);
      NameTable::Slot* slot = orig_heads_.find(h, named_as_read(name));
      if (!slot) slot = &orig_heads_.insert(h, static_cast<std::uint32_t>(p));
      orig_next_[p] = slot->first;
      slot->first = static_cast<std::uint32_t>(p);
    }
  }

  // The record the search of the member file takes for this name while user n is searched:
  // the first "99" record of the searched range as the file stands then, that is the aligned
  // positions below n and the positions above n as read. Its source, or 0.
  std::uint32_t member_file_search(std::string_view name, std::uint64_t h, std::uint64_t n) {
    if (NameTable::Slot* s = aligned_.find(
            h, [&](std::uint32_t p) { return trimmed_name(final_record(p)) == name; }))
      return source_[s->key];
    NameTable::Slot* s = orig_heads_.find(h, named_as_read(name));
    if (!s) return 0;
    // Users come in order, so positions up to n are never asked for again.
    while (s->first != 0 && s->first <= n) s->first = orig_next_[s->first];
    return s->first;
  }

  // The first record of this name that the run overwrote and nobody took back, or 0.
  std::uint32_t take_saved(std::string_view name, std::uint64_t h) {
    NameTable::Slot* s = saved_.find(h, named_as_read(name));
    if (!s || s->first == 0) return 0;
    const std::uint32_t p = s->first;
    s->first = saved_next_[p];
    if (s->first == 0) s->last = 0;
    state_[p] |= kTakenBack;
    return p;
  }

  // Position p's record as read is overwritten: it is kept, in the order overwritten.
  void save(std::uint64_t p) {
    const std::string_view name = trimmed_name(original(p));
    const std::uint64_t h = hash_bytes(name);
    NameTable::Slot* s = saved_.find(h, named_as_read(name));
    if (!s) s = &saved_.insert(h, static_cast<std::uint32_t>(p));
    const auto q = static_cast<std::uint32_t>(p);
    if (s->last != 0) {
      saved_next_[s->last] = q;
    } else {
      s->first = q;
    }
    s->last = q;
    state_[p] |= kPushedOut;
  }

  std::uint32_t make(const MemberRecord& r) {
    made_.push_back(encode_record(r));
    return kMade | static_cast<std::uint32_t>(made_.size() - 1);
  }

  void align_user(std::uint64_t n, Alignment& out) {
    const HostUser user = in_.user(n);
    const std::string_view name = user.searched_name;
    UserOutcome outcome;
    std::uint32_t source = 0;
    // A position past the end holds no record: it matches nobody, even a name of zero bytes.
    if (n <= total_ && trimmed_name(original(n)) == name) {
      source = static_cast<std::uint32_t>(n);
      outcome.how = UserFound::kKept;
      ++out.summary.kept;
    } else {
      const std::uint64_t h = hash_bytes(name);
      source = member_file_search(name, h, n);
      if (source == 0) source = take_saved(name, h);
      if (source != 0) {
        outcome.how = UserFound::kCopied;
        ++out.summary.copied;
      } else if (old_list_.searched_now()) {
        outcome.old_list_searched = true;
        std::vector<std::string> lines = old_list_.take(user.searched_name);
        if (!lines.empty()) {
          MemberRecord record;
          outcome.first_line = static_cast<std::uint32_t>(out.taken_lines.size());
          outcome.lines = static_cast<std::uint32_t>(lines.size());
          for (std::string& line : lines) {
            restore_member_from_old_line(line, user, in_.default_ratio, record);
            out.restored_lines += restored_list_line(record);
            out.restored_lines += kCrLf;
            out.taken_lines.push_back(std::move(line));
          }
          source = make(record);
          outcome.how = UserFound::kRestored;
          ++out.summary.restored;
        }
      }
      if (source == 0) {
        out.not_found_lines += rebuild_texts::kListedPrefix;
        out.not_found_lines += user.searched_name;
        out.not_found_lines += kCrLf;
        source = make(rebuild_default_record(user, in_.ratio_for_level(user.security_level)));
        outcome.how = UserFound::kDefaulted;
        ++out.summary.defaulted;
      }
    }
    source_[n] = source;

    // The record it replaces is kept when it holds a member and differs.
    if (n <= total_ && holds_member(original(n)) &&
        std::memcmp(from_source(source), original(n), kMemberRecordLength) != 0)
      save(n);
    // From now on position n is found by the search as it stands.
    const unsigned char* placed = from_source(source);
    if (n <= searched_ && holds_member(placed)) {
      const std::string_view placed_name = trimmed_name(placed);
      const std::uint64_t h = hash_bytes(placed_name);
      if (!aligned_.find(
              h, [&](std::uint32_t p) { return trimmed_name(final_record(p)) == placed_name; }))
        aligned_.insert(h, static_cast<std::uint32_t>(n));
    }
    out.users.push_back(outcome);
  }

  // The members who leave: records overwritten and never taken back, and the "99" records
  // past N, unless the same 82 bytes stand in the new file or were already listed.
  void finish(Alignment& out) {
    const std::uint64_t users = in_.users;
    NameTable identical;  // keyed by all 82 bytes: position (aligned) or kMade + candidate
    auto record_of = [&](std::uint32_t key) {
      return (key & kMade) ? original(key & ~kMade) : final_record(key);
    };
    auto present = [&](const unsigned char* r, std::uint64_t& h) {
      h = hash_bytes(std::string_view(reinterpret_cast<const char*>(r), kMemberRecordLength));
      return identical.find(h, [&](std::uint32_t key) {
        return std::memcmp(record_of(key), r, kMemberRecordLength) == 0;
      }) != nullptr;
    };
    std::vector<std::uint32_t> leaving;
    for (std::uint64_t p = 1; p <= total_; ++p) {
      const bool pushed = p <= users && state_[p] == kPushedOut;
      const bool trimmed = p > users && p <= searched_ && holds_member(original(p));
      if (pushed || trimmed) leaving.push_back(static_cast<std::uint32_t>(p));
    }
    if (!leaving.empty()) {
      for (std::uint64_t n = 1; n <= users; ++n) {
        std::uint64_t h;
        if (!present(final_record(n), h)) identical.insert(h, static_cast<std::uint32_t>(n));
      }
    }
    for (std::uint32_t p : leaving) {
      std::uint64_t h;
      if (present(original(p), h)) continue;
      identical.insert(h, kMade | p);
      out.leaving_lines.push_back(old_member_line(decode_record(original(p))));
    }
    identical.release();
    out.summary.kept_in_old_list = out.leaving_lines.size();

    out.member_file.reserve(users * kMemberRecordLength);
    for (std::uint64_t n = 1; n <= users; ++n)
      out.member_file.append(reinterpret_cast<const char*>(final_record(n)), kMemberRecordLength);

    out.list_rewritten = old_list_.searched_any() || !out.leaving_lines.empty();
    out.list_before = old_list_.all_lines();
    out.list_after = old_list_.final_lines();
    for (const std::string& line : out.leaving_lines) {
      out.list_before.push_back(line);
      out.list_after.push_back(line);
    }
  }

  AlignmentInput& in_;
  const unsigned char* file_;
  const std::uint64_t searched_;  // M: whole records, the range the search visits
  const std::uint64_t total_;     // records including a partial last one
  RecordBytes partial_{};
  OldList old_list_;

  std::vector<std::uint32_t> source_;      // by position 1..N, once aligned
  std::vector<RecordBytes> made_;          // restored and default records
  std::vector<std::uint8_t> state_;        // by position as read: pushed out, taken back
  std::vector<std::uint32_t> orig_next_;   // next position as read with the same name
  std::vector<std::uint32_t> saved_next_;  // next overwritten record with the same name
  NameTable orig_heads_;                   // first: the first position as read not passed
  NameTable aligned_;                      // key: the first aligned position of the name
  NameTable saved_;                        // first, last: the overwritten records kept
};

}  // namespace

Alignment align_members(AlignmentInput input) { return Aligner(input).run(); }

}  // namespace quorvane
