#include "rebuild/alignment.h"

#include <cstring>
#include <limits>

#include "common/board_files.h"
#include "common/member_record.h"
#include "common/old_member_list.h"
#include "platform/error.h"
#include "platform/files.h"
#include "rebuild/restore.h"
#include "rebuild/texts.h"

namespace quorvane {
namespace {

std::uint32_t hash_bytes(std::string_view s) {
  std::uint64_t h = 1469598103934665603ULL;  // FNV-1a, folded to 32 bits
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

std::string_view trimmed_name(const unsigned char* record) {
  const std::string_view name = stored_name(record);
  const std::size_t end = name.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view() : name.substr(0, end + 1);
}

// An open-addressing table keyed by a hash, each entry a `key` that tells its owner (0 marks a
// free slot) and four numbers. Several keys may share a hash: a lookup is given the test
// that tells its key.
class HashTable {
 public:
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t key = 0;
    std::uint32_t v[4] = {0, 0, 0, 0};
  };

  template <class IsKey>
  Slot* find(std::uint32_t hash, IsKey is_key) {
    if (slots_.empty()) return nullptr;
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.key == 0) return nullptr;
      if (s.hash == hash && is_key(s.key)) return &s;
    }
  }
  Slot& insert(std::uint32_t hash, std::uint32_t key) {
    if ((used_ + 1) * 8 > slots_.size() * 7) grow();
    ++used_;
    return place(Slot{hash, key, {0, 0, 0, 0}});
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
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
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
        bytes_(in.member_file),
        file_(reinterpret_cast<unsigned char*>(bytes_.data())),
        searched_(in.member_file.size() / kMemberRecordLength),
        total_((in.member_file.size() + kMemberRecordLength - 1) / kMemberRecordLength),
        old_list_(std::move(in.old_lines)) {
    if (total_ >= kMade || in.users >= kMade)
      throw FatalError("rebuild", board_files::kMemberFile, "too many records");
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
    names_.release();
    std::vector<std::uint32_t>().swap(orig_next_);
    std::vector<std::uint32_t>().swap(saved_next_);
    finish(out);
    return out;
  }

 private:
  // What became of a record as read: overwritten, taken back after that, copied to an
  // aligned position (so its bytes stand in the new file).
  enum : std::uint8_t { kPushedOut = 1, kTakenBack = 2, kCopied = 4 };
  // What a name's entry holds: the first position as read not yet passed, the first aligned
  // position, the first and last record overwritten and kept.
  enum { kAsRead = 0, kAligned = 1, kSavedFirst = 2, kSavedLast = 3 };
  // A name entry's key: a position as read whose record carries the name, or (flagged) an
  // aligned position whose final record does.
  static constexpr std::uint32_t kFinalKey = 0x80000000u;

  const unsigned char* original(std::uint64_t p) const {
    return p <= searched_ ? file_ + (p - 1) * kMemberRecordLength : partial_.data();
  }
  const unsigned char* from_source(std::uint32_t source) const {
    return (source & kMade) ? made_[source & ~kMade].data() : original(source);
  }
  // Position p's final record; p is aligned.
  const unsigned char* final_record(std::uint64_t p) const { return from_source(source_[p]); }

  HashTable::Slot* entry(std::string_view name, std::uint32_t h) {
    return names_.find(h, [&](std::uint32_t key) {
      return trimmed_name((key & kFinalKey) ? final_record(key & ~kFinalKey) : original(key)) ==
             name;
    });
  }
  HashTable::Slot& entry_or_new(std::string_view name, std::uint32_t h, std::uint32_t key) {
    HashTable::Slot* s = entry(name, h);
    return s ? *s : names_.insert(h, key);
  }

  // The "99" records of the searched range, each name's positions chained in order.
  void index_member_file() {
    orig_next_.assign(searched_ + 1, 0);
    for (std::uint64_t p = searched_; p >= 1; --p) {
      const unsigned char* r = original(p);
      if (!stored_member(r)) continue;
      const std::string_view name = trimmed_name(r);
      HashTable::Slot& slot = entry_or_new(name, hash_bytes(name), static_cast<std::uint32_t>(p));
      orig_next_[p] = slot.v[kAsRead];
      slot.v[kAsRead] = static_cast<std::uint32_t>(p);
    }
  }

  // The record the search of the member file takes for this name while user n is searched:
  // the first "99" record of the searched range as the file stands then, that is the aligned
  // positions below n and the positions above n as read. Its source, or 0.
  std::uint32_t member_file_search(HashTable::Slot* s, std::uint64_t n) {
    if (!s) return 0;
    if (s->v[kAligned] != 0) return source_[s->v[kAligned]];
    // Users come in order, so positions up to n are never asked for again.
    std::uint32_t& first = s->v[kAsRead];
    while (first != 0 && first <= n) first = orig_next_[first];
    return first;
  }

  // The first record of this name that the run overwrote and nobody took back, or 0.
  std::uint32_t take_saved(HashTable::Slot* s) {
    if (!s || s->v[kSavedFirst] == 0) return 0;
    const std::uint32_t p = s->v[kSavedFirst];
    s->v[kSavedFirst] = saved_next_[p];
    if (s->v[kSavedFirst] == 0) s->v[kSavedLast] = 0;
    state_[p] |= kTakenBack;
    return p;
  }

  // Position p's record as read is overwritten: it is kept, in the order overwritten.
  void save(std::uint64_t p) {
    const std::string_view name = trimmed_name(original(p));
    HashTable::Slot& s = entry_or_new(name, hash_bytes(name), static_cast<std::uint32_t>(p));
    const auto q = static_cast<std::uint32_t>(p);
    if (s.v[kSavedLast] != 0) {
      saved_next_[s.v[kSavedLast]] = q;
    } else {
      s.v[kSavedFirst] = q;
    }
    s.v[kSavedLast] = q;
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
      HashTable::Slot* named = entry(name, hash_bytes(name));
      source = member_file_search(named, n);
      if (source != 0 && (source & kMade) == 0) state_[source] |= kCopied;
      if (source == 0) source = take_saved(named);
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
    if (n <= total_ && stored_member(original(n)) &&
        std::memcmp(from_source(source), original(n), kMemberRecordLength) != 0)
      save(n);
    // From now on position n is found by the search as it stands.
    const unsigned char* placed = from_source(source);
    if (n <= searched_ && stored_member(placed)) {
      const std::string_view placed_name = trimmed_name(placed);
      HashTable::Slot& s = entry_or_new(placed_name, hash_bytes(placed_name),
                                        kFinalKey | static_cast<std::uint32_t>(n));
      if (s.v[kAligned] == 0) s.v[kAligned] = static_cast<std::uint32_t>(n);
    }
    out.users.push_back(outcome);
  }

  // The members who leave: records overwritten and never taken back, and the "99" records
  // past N, unless the same 82 bytes stand in the new file or were already listed.
  void finish(Alignment& out) {
    const std::uint64_t users = in_.users;
    HashTable identical;  // keyed by all 82 bytes: position (aligned) or kMade + candidate
    auto record_of = [&](std::uint32_t key) {
      return (key & kMade) ? original(key & ~kMade) : final_record(key);
    };
    auto present = [&](const unsigned char* r, std::uint32_t& h) {
      h = hash_bytes(std::string_view(reinterpret_cast<const char*>(r), kMemberRecordLength));
      return identical.find(h, [&](std::uint32_t key) {
        return std::memcmp(record_of(key), r, kMemberRecordLength) == 0;
      }) != nullptr;
    };
    std::vector<std::uint32_t> leaving;
    for (std::uint64_t p = 1; p <= total_; ++p) {
      const bool pushed = p <= users && state_[p] == kPushedOut;
      const bool trimmed =
          p > users && p <= searched_ && stored_member(original(p)) && state_[p] == 0;
      if (pushed || trimmed) leaving.push_back(static_cast<std::uint32_t>(p));
    }
    if (!leaving.empty()) {
      for (std::uint64_t n = 1; n <= users; ++n) {
        std::uint32_t h;
        if (!present(final_record(n), h)) identical.insert(h, static_cast<std::uint32_t>(n));
      }
    }
    for (std::uint32_t p : leaving) {
      std::uint32_t h;
      if (present(original(p), h)) continue;
      identical.insert(h, kMade | p);
      out.leaving_lines.push_back(old_member_line(decode_record(original(p))));
    }
    identical.release();
    out.summary.kept_in_old_list = out.leaving_lines.size();

    out.member_file_changed = bytes_.size() != users * kMemberRecordLength;
    for (std::uint64_t n = 1; n <= users && !out.member_file_changed; ++n)
      out.member_file_changed = source_[n] != n;
    if (out.member_file_changed) gather();
    out.member_file = std::move(bytes_);

    out.list_rewritten = old_list_.searched_any() || !out.leaving_lines.empty();
    const std::string leaving_text = join_lines(out.leaving_lines);
    if (!out.leaving_lines.empty())
      out.list_before = join_lines(old_list_.all_lines()) + leaving_text;
    if (out.list_rewritten) out.list_after = join_lines(old_list_.final_lines()) + leaving_text;
  }

  // The member file's buffer becomes the new file in place: each position takes its final
  // record once every position still to be written that reads the record it holds has taken
  // it; what is left are cycles, each turned round through one spare record.
  void gather() {
    const std::uint64_t users = in_.users;
    const std::size_t size = bytes_.size();
    if (users * kMemberRecordLength > size) {
      bytes_.resize(users * kMemberRecordLength);
      file_ = reinterpret_cast<unsigned char*>(bytes_.data());
    }
    // Reads of a record as read that still stand in the buffer: whole records up to N.
    auto in_buffer = [&](std::uint32_t source) {
      return (source & kMade) == 0 && source <= searched_ && source <= users;
    };
    std::vector<std::uint32_t> readers(users + 1, 0);
    for (std::uint64_t n = 1; n <= users; ++n)
      if (source_[n] != n && in_buffer(source_[n])) ++readers[source_[n]];
    std::vector<std::uint8_t> done(users + 1, 0);
    std::vector<std::uint32_t> ready;
    for (std::uint64_t n = 1; n <= users; ++n) {
      if (source_[n] == n) {
        done[n] = 1;
      } else if (readers[n] == 0) {
        ready.push_back(static_cast<std::uint32_t>(n));
      }
    }
    auto put = [&](std::uint64_t n, const unsigned char* r) {
      std::memmove(file_ + (n - 1) * kMemberRecordLength, r, kMemberRecordLength);
    };
    while (!ready.empty()) {
      const std::uint32_t n = ready.back();
      ready.pop_back();
      const std::uint32_t from = source_[n];
      put(n, from_source(from));
      done[n] = 1;
      if (in_buffer(from) && --readers[from] == 0 && !done[from]) ready.push_back(from);
    }
    RecordBytes spare;
    for (std::uint64_t start = 1; start <= users; ++start) {
      if (done[start]) continue;
      std::memcpy(spare.data(), original(start), kMemberRecordLength);
      std::uint64_t n = start;
      while (source_[n] != start) {
        put(n, original(source_[n]));
        done[n] = 1;
        n = source_[n];
      }
      put(n, spare.data());
      done[n] = 1;
    }
    bytes_.resize(users * kMemberRecordLength);
  }

  AlignmentInput& in_;
  std::string& bytes_;
  unsigned char* file_;
  const std::uint64_t searched_;  // M: whole records, the range the search visits
  const std::uint64_t total_;     // records including a partial last one
  RecordBytes partial_{};
  OldList old_list_;

  std::vector<std::uint32_t> source_;      // by position 1..N, once aligned
  std::vector<RecordBytes> made_;          // restored and default records
  std::vector<std::uint8_t> state_;        // by position as read: pushed out, taken back
  std::vector<std::uint32_t> orig_next_;   // next position as read with the same name
  std::vector<std::uint32_t> saved_next_;  // next overwritten record with the same name
  HashTable names_;                        // by name: see the entry's numbers above
};

}  // namespace

Alignment align_members(AlignmentInput input) { return Aligner(input).run(); }

}  // namespace quorvane
