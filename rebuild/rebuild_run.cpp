#include "rebuild/rebuild_run.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/board_files.h"
#include "common/config.h"
#include "common/default_ratio.h"
#include "common/host_user.h"
#include "common/member_file.h"
#include "common/member_record.h"
#include "common/numbers.h"
#include "common/old_member_list.h"
#include "platform/clock.h"
#include "platform/durable.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/lock.h"
#include "platform/record_file.h"
#include "rebuild/host_user_file.h"
#include "rebuild/texts.h"
#include "screen/screen_program.h"

namespace quorvane {
namespace {

namespace t = rebuild_texts;

// The default ratio table is looked up once per security level; the answer is kept.
class DefaultRatios {
 public:
  explicit DefaultRatios(std::int16_t ratio) : ratio_(ratio) {}
  std::int16_t for_level(std::int16_t level) {
    auto it = cache_.find(level);
    if (it == cache_.end())
      it = cache_.emplace(level, default_ratio_lookup(t::kDefaultRatioFile, level, ratio_)).first;
    return it->second;
  }

 private:
  std::int16_t ratio_;
  std::map<std::int16_t, std::int16_t> cache_;
};

// What one reading of the shared files under their locks saw: the member file's bytes (held
// with room for N records, so that the new file is made in place), its length and digest,
// and the old-member list.
struct SharedFiles {
  std::string members;
  std::uint64_t member_length = 0;
  std::uint64_t member_digest = 0;
  std::string old_list;
};

// FNV-1a over the bytes, continued from `h`.
std::uint64_t digest(std::string_view bytes, std::uint64_t h = 1469598103934665603ULL) {
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ULL;
  return h;
}

SharedFiles read_shared_files(std::uint64_t users) {
  SharedFiles files;
  // A record a crashed program left half-written is made whole before it is read as bytes.
  MemberFile::replay_journal(board_files::kMemberFile);
  RecordFile member_file(board_files::kMemberFile, 1);  // created empty when missing
  files.member_length = member_file.length();
  files.members.reserve(
      static_cast<std::size_t>(std::max(files.member_length, users * kMemberRecordLength)));
  files.members.resize(static_cast<std::size_t>(files.member_length));
  if (files.member_length > 0)
    member_file.read_block(1, files.members.size(), files.members.data());
  files.member_digest = digest(files.members);
  files.old_list = read_file(t::kOldListFile);
  return files;
}

// Whether the member file still holds what was seen, read a block at a time.
bool member_file_unchanged(const SharedFiles& seen) {
  constexpr std::size_t kBlock = 1 << 16;
  RecordFile file(board_files::kMemberFile, kBlock);
  if (file.length() != seen.member_length) return false;
  std::vector<char> block(kBlock);
  std::uint64_t h = digest({});
  for (std::uint64_t at = 0, n = 1; at < seen.member_length; at += kBlock, ++n) {
    const std::size_t got = file.read_block(n, 1, block.data());
    h = digest(std::string_view(block.data(), got), h);
  }
  return h == seen.member_digest;
}

bool unchanged(const SharedFiles& seen) {
  return member_file_unchanged(seen) && read_file(t::kOldListFile) == seen.old_list;
}

// Puts the run's outcome in place, the locks held. Every member stands in the member file
// or the list at every moment: the list first gains the members who leave; the reports are
// complete and on disk before the member file is replaced; the restored lines leave the list
// last.
void replace_files(const SharedFiles& seen, const Alignment& a) {
  // A rewritten list loses what a torn append left at its end: said once.
  if (const std::string_view torn = torn_old_member_tail(seen.old_list);
      !torn.empty() && a.list_rewritten) {
    append_line(t::kFatalErrorFile, torn_old_member_tail_text(t::kOldListFile, torn));
  }
  std::string list_on_disk = seen.old_list;
  if (!a.leaving_lines.empty()) {
    list_on_disk = a.list_before;
    rewrite_file(t::kOldListFile, list_on_disk);
  }
  if (!a.not_found_lines.empty()) {
    append_bytes_whole(t::kNotFoundFile, a.not_found_lines);
  }
  if (!a.restored_lines.empty()) {
    append_bytes_whole(t::kRestoredFile, a.restored_lines);
  }
  if (a.member_file_changed) rewrite_file(board_files::kMemberFile, a.member_file);
  // A list that was never searched nor added to stays as it was, byte for byte.
  if (a.list_rewritten) {
    if (a.list_after != list_on_disk) rewrite_file(t::kOldListFile, a.list_after);
  }
}

}  // namespace

RebuildSummary run_rebuild(WindowKit& kit, ScreenRenderer* renderer) {
  RebuildScreen screen(kit, renderer);
  RebuildSummary summary;
  screen.start();

  // The list and configuration exist; the default ratio is RATIO's value.
  ensure_file_exists(t::kOldListFile);
  Config config;  // the configuration file is created empty when missing
  read_config(t::kConfigFile, config);
  const double default_ratio = config.ratio;
  DefaultRatios ratios(store_int16(default_ratio, 0));

  // The not-found list's block, at every run; each report block goes in whole or not at all.
  const LocalTime started = now();
  std::vector<std::string> header{date_text(started) + "   " + time_text(started)};
  for (const char* line : t::kNotFoundHeader) header.emplace_back(line);
  append_bytes_whole(t::kNotFoundFile, join_lines(header));

  // The host's users.
  if (!file_exists(t::kHostUserFile)) {
    screen.no_users();
    summary.no_users = true;
    return summary;
  }
  HostUserFile host(t::kHostUserFile);
  if (host.record_count() < 2) {
    screen.no_users();
    summary.no_users = true;
    return summary;
  }
  auto user = [&host](std::uint64_t n) { return host.user(n); };
  auto work_out = [&](SharedFiles& files) {
    AlignmentInput in;
    in.users = host.users();
    in.user = user;
    in.member_file = std::move(files.members);
    in.old_lines = old_member_lines(files.old_list);  // a torn append's leftover is no one
    in.default_ratio = default_ratio;
    in.ratio_for_level = [&ratios](std::int16_t level) { return ratios.for_level(level); };
    return align_members(std::move(in));
  };

  // Read under the locks, then worked out and drawn with no lock held.
  SharedFiles seen;
  {
    FileLock member_lock(board_files::kMemberFile);
    FileLock list_lock(t::kOldListFile);
    seen = read_shared_files(host.users());
  }
  Alignment alignment = work_out(seen);
  screen.show_search(alignment, host.record_count(), user);
  screen.show_rebuilding(alignment, seen.member_length > host.users() * kMemberRecordLength);

  // Calls in progress hold their members' records from lookup to write-back: the files are
  // replaced only when none is in progress, and the screen says so while the run waits.
  std::optional<RecordLock> calls(RecordLock::every_record(board_files::kMemberFile, 0));
  if (!calls->held()) {
    screen.waiting(t::kWaitingForCalls);
    calls.reset();
    calls.emplace(RecordLock::every_record(board_files::kMemberFile, -1));
    screen.waiting("");
  }

  // Replaced under the locks, worked out again first if a node changed a file meanwhile.
  {
    FileLock member_lock(board_files::kMemberFile);
    FileLock list_lock(t::kOldListFile);
    if (!unchanged(seen)) {
      seen = read_shared_files(host.users());
      alignment = work_out(seen);
    }
    replace_files(seen, alignment);
  }
  screen.end_rebuilding();
  summary = alignment.summary;
  summary.users = host.users();

  screen.closing();
  return summary;
}

int rebuild_main() {
  return run_screen_program([](WindowKit& kit, ScreenRenderer& renderer) {
    // No users to rebuild from is a refusal: the member file was not touched.
    return run_rebuild(kit, &renderer).no_users ? 1 : 0;
  });
}

}  // namespace quorvane
