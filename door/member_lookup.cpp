#include "door/member_lookup.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "common/board_files.h"
#include "common/default_ratio.h"
#include "common/member_file.h"
#include "common/numbers.h"
#include "common/old_member_list.h"
#include "common/text.h"
#include "door/call_state.h"
#include "door/terminal/terminal.h"
#include "door/verification.h"
#include "platform/durable.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/lock.h"
#include "platform/paths.h"

namespace quorvane {

namespace {

// How long a call waits for its member's record when another program holds it.
constexpr double kRecordWaitSeconds = 10;

// The caller's name as the 30-byte name field holds it: a longer host name is stored cut to
// its first 30 characters, so it is matched cut too (else the member would never find their
// own record and get a new one at every call).
std::string caller_name(const CallState& state) {
  return stored_member_name(state.door.line(DoorLine::kUserName));
}
double host_level(const CallState& state) { return state.door.value(DoorLine::kSecurityLevel); }

// Whether a name field, blanks removed from both ends, is the caller's name (as stored, so
// at most kNameWidth bytes). A field that does not begin with a blank holds it exactly when
// it is the name padded to the field's width (`padded`, kNameWidth bytes), so the common
// case is one fixed-width compare where the field lies; only a field with leading blanks
// is trimmed and compared as names are.
bool field_holds_name(std::string_view field, const char* padded, std::string_view name) {
  if (field[0] != ' ') return std::memcmp(field.data(), padded, kNameWidth) == 0;
  return names_match(trimmed(field), name);
}

// The first record from 1 to the search limit, R skipped, that holds the caller ("99" and
// the same name), or 0. One buffer of about 128 KB serves every read, and only the hit is
// decoded, so a search costs little more than one read of the file.
std::uint64_t file_search(MemberFile& file, std::uint64_t r, std::string_view name,
                          MemberRecord& found) {
  constexpr std::size_t kBlock = 1598;  // records per read: 131,036 bytes
  const std::string padded = padded_name(name);
  // The limit is raised to R, but records past the end hold nobody.
  const std::uint64_t end = file.whole_records();
  const auto buf = std::make_unique_for_overwrite<unsigned char[]>(kBlock * kMemberRecordLength);
  // A field that does not begin with a blank holds the name only if its first 8 bytes are
  // the padded name's: one load passes over nearly every other record.
  std::uint64_t head;
  std::memcpy(&head, padded.data(), sizeof head);
  for (std::uint64_t n = 1; n <= end;) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, end - n + 1));
    const std::size_t got = file.file().read_block(n, count, buf.get()) / kMemberRecordLength;
    if (got == 0) break;
    for (std::size_t k = 0; k < got; ++k) {
      const unsigned char* rec = &buf[k * kMemberRecordLength];
      std::uint64_t field_head;
      std::memcpy(&field_head, rec, sizeof field_head);
      if (field_head != head && rec[0] != ' ') continue;
      if (n + k == r || !stored_member(rec)) continue;
      if (!field_holds_name(stored_name(rec), padded.data(), name)) continue;
      found = decode_record(rec);
      return n + k;
    }
    n += got;
  }
  return 0;
}

// Takes every line of the caller out of the old-member list, the last one's values standing.
// The restored record reaches slot R before the list loses the lines.
bool old_member_restore(CallState& state, MemberFile& file, std::uint64_t r) {
  const std::string& list = state.old_member_name;
  const std::string before = read_file_creating(list);
  const std::string name = caller_name(state);
  const OldMemberDefaults defaults{host_level(state), state.config.ratio};

  // A torn append's leftover is no member: it is dropped from the rewritten list, said once.
  const std::string_view torn = torn_old_member_tail(before);
  if (!torn.empty())
    append_line(state.fatal_error_file_name, torn_old_member_tail_text(list, torn));
  std::vector<std::string> kept;
  bool restored = false;
  for (const std::string& raw : old_member_lines(before)) {
    std::string line = trim_left(raw);
    if (old_member_name(line) == name) {
      read_old_member_line(line, defaults, state.member);
      restored = true;
    } else {
      kept.push_back(std::move(line));
    }
  }
  if (restored) {
    verify_at_lookup(state, state.member);
    file.write(r, state.member);  // on disk when it returns
    state.record_on_disk = state.member;
  }
  const std::string after = join_lines(kept);
  if (after != before) rewrite_file(list, after);
  return restored;
}

}  // namespace

MemberRecord new_record_for_caller(const CallState& state) {
  const std::int16_t level = store_int16(host_level(state), 0);
  const std::int16_t ratio = store_int16(state.config.ratio, 0);
  MemberRecord r = new_member_record(caller_name(state), level, ratio);
  r.ratio = default_ratio_lookup(state.default_ratio_name, r.security_level, r.ratio);
  return r;
}

void archive(const CallState& state, const MemberRecord& record) {
  // On disk (and a new list's name with it) before the slot it came from is overwritten, so
  // that a power cut cannot leave the member in neither place. What a torn append left at
  // the list's end is cut off, said once, rather than closed into a line of its own.
  const UnendedLastLine unended{
      [](std::string_view line) { return !is_whole_old_member_line(line); },
      [&state](std::string_view line) {
        append_line(state.fatal_error_file_name,
                    torn_old_member_tail_text(state.old_member_name, line));
      }};
  append_line_durably(state.old_member_name, old_member_line(record), &unended);
}

std::string no_record_number_text(const std::string& user_number) {
  return "Door file " + door_line_text(DoorLine::kUserNumber) + " holds no usable user number (\"" +
         user_number + "\"); the member file is left alone.";
}

LookupOutcome member_lookup(CallState& state) {
  state.member_found = false;
  if (state.record_number < 1) return LookupOutcome::kNoRecordNumber;
  const auto r = static_cast<std::uint64_t>(state.record_number);
  const std::string name = caller_name(state);

  // The member's record stays this call's until the write-back, so that an edit in between
  // is refused rather than lost. Taken before the file lock, as every holder does.
  state.record_lock = std::make_shared<RecordLock>(board_files::kMemberFile, r, kMemberRecordLength,
                                                   kRecordWaitSeconds);
  if (!state.record_lock->held() && state.terminal != nullptr) {
    // Another program keeps this record (the same user number on another node): the call
    // goes on without it rather than wait for that call to end.
    state.terminal->local_line("Member record " + std::to_string(r) +
                               " is held by another program; going on without holding it.");
  }
  FileLock member_lock(board_files::kMemberFile);
  FileLock list_lock(state.old_member_name);
  MemberFile file(board_files::kMemberFile);
  // A damaged member file is the sysop's to mend: said once, and its partial tail is no one.
  if (const std::string damage = file.partial_tail_text(); !damage.empty())
    append_line_once(state.fatal_error_file_name, damage);

  state.member = file.read(r);
  state.record_on_disk = state.member;
  state.stored_level = state.member.security_level;
  if (trim(state.member.name) == name) {
    const double level = host_level(state);
    if (state.member.security_level != level)
      state.member.security_level = store_int16(level, state.member.security_level);
    state.member_found = true;
    return LookupOutcome::kInSlot;
  }

  // The slot holds someone else or nobody: keep a displaced member (on disk before the slot
  // is overwritten), then claim the slot.
  if (state.member.holds_member()) archive(state, state.member);
  // The caller's own record is looked for before the slot is claimed, so that a crash in
  // between never leaves the caller a new record while the own one waits elsewhere.
  state.member = new_record_for_caller(state);  // what a restore starts from, or the new one

  MemberRecord found;
  if (const std::uint64_t i = file_search(file, r, name, found); i != 0) {
    // Into R first: a crash between the two writes leaves a copy, never a loss. The status
    // the call decides goes in with it, so the write-back has nothing left to write.
    verify_at_lookup(state, found);
    file.write(r, found);
    state.record_on_disk = found;
    file.write(i, emptied_record());
    state.member = found;
    state.stored_level = found.security_level;
    state.member_found = true;
    return LookupOutcome::kMoved;
  }

  const bool restored = old_member_restore(state, file, r);
  state.stored_level = state.member.security_level;
  if (restored) {
    state.member_found = true;
    return LookupOutcome::kRestored;
  }
  verify_at_lookup(state, state.member);
  file.write(r, state.member);
  state.record_on_disk = state.member;
  return LookupOutcome::kCreated;
}

namespace {
void write_caller_record(const CallState& state, const MemberRecord& record) {
  FileLock member_lock(board_files::kMemberFile);
  MemberFile file(board_files::kMemberFile);
  file.write(static_cast<std::uint64_t>(state.record_number), record);  // on disk
}
}  // namespace

void member_write_back(CallState& state) {
  if (state.record_number < 1) return;
  if (state.record_before_expiry) {
    // The expiry stays pending in the record until the host's door file shows it.
    write_caller_record(state, *state.record_before_expiry);
    return;
  }
  // A record the call left as the lookup wrote or read it is on disk already.
  const bool unchanged =
      state.record_on_disk && encode_record(*state.record_on_disk) == encode_record(state.member);
  if (!unchanged) write_caller_record(state, state.member);
  state.record_lock.reset();
}

void member_write_back_after_door_file(CallState& state) {
  if (state.record_number < 1 || !state.record_before_expiry) return;
  write_caller_record(state, state.member);
  state.record_before_expiry.reset();
  state.record_lock.reset();
}

}  // namespace quorvane
