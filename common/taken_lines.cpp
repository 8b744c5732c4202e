#include "common/taken_lines.h"

#include <algorithm>
#include <cstdint>

#include "common/derived_names.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/owned_file.h"

namespace quorvane {

namespace {

namespace dn = derived_names;

// ---------------------------------------------------------------------------------------
// A recovery file "<list>.RCV.<owner>" (common/derived_names.h) starts with a line saying
// when its lines are out of the list:
//  - "T <inode> <slot>": lines taken out of the list, unless the list is still the file of
//    that inode (the take died before its rewrite of the list);
//  - "B <inode> <slot>": lines being put back, already in the list unless it is still the
//    file of that inode.
// The keeper "<list>.INO.<owner>.<slot>" holds that inode while the file names it, so the
// number cannot pass to a new list meanwhile; and every rewrite of the list puts back what
// dead processes left first, under the list's lock, so the list has the named inode or a
// later one exactly when the rewrite did or did not happen. So at every instant (a kill, a
// power cut) each line is in the list or in force in one recovery file, never in both.
// The register "<list>.RCI" names every owner that may have such files: an owner is added
// (durably) before its first file is made and dropped only once it has none, all under the
// list's lock, so the files are found by their exact names. Every recovery file is replaced
// under the list's lock, so a temporary found there is a dead process's.
// ---------------------------------------------------------------------------------------

struct Header {
  char condition = 0;  // 'T' or 'B'
  std::uint64_t inode = 0;
  int slot = 1;
};

struct RecoveryText {
  Header header;
  std::vector<std::string> lines;
};

std::string recovery_text(const Header& h, const std::vector<std::string>& lines) {
  std::vector<std::string> all{std::string(1, h.condition) + " " + std::to_string(h.inode) + " " +
                               std::to_string(h.slot)};
  all.insert(all.end(), lines.begin(), lines.end());
  return join_lines(all);
}

// A 64-bit number such as an inode's: network file systems give numbers of all 20 digits.
std::optional<std::uint64_t> number_of(std::string_view digits) {
  if (digits.empty() || digits.size() > 20) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::optional<RecoveryText> parse_recovery(const std::string& contents) {
  std::vector<std::string> lines = split_lines(contents);
  if (lines.empty()) return std::nullopt;
  const std::string& first = lines.front();
  const std::size_t space = first.find(' ', 2);
  if (first.size() < 5 || (first[0] != 'T' && first[0] != 'B') || first[1] != ' ' ||
      space == std::string::npos ||
      (first.substr(space + 1) != "1" && first.substr(space + 1) != "2"))
    return std::nullopt;
  const std::optional<std::uint64_t> inode =
      number_of(std::string_view(first).substr(2, space - 2));
  if (!inode) return std::nullopt;
  RecoveryText text{{first[0], *inode, first[space + 1] - '0'}, {}};
  text.lines.assign(lines.begin() + 1, lines.end());
  return text;
}

// Whether a recovery file's lines are out of the list while the list is `list_inode`.
bool out_of_list(const Header& h, std::uint64_t list_inode) {
  return h.condition == 'T' ? h.inode != list_inode : h.inode == list_inode;
}

// An owner's name as the register may hold it: letters, digits, "." and "-" only.
bool plain_owner(const std::string& owner) {
  if (owner.empty() || owner.size() > 80 || owner.front() == '.') return false;
  return std::all_of(owner.begin(), owner.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
  });
}

void say(const ListAccess& access, const std::string& line) {
  if (access.note) access.note(line);
}

std::vector<std::string> read_register(const std::string& list, const ListAccess& access) {
  Claim c = open_file_beside(dn::recovery_register(list), list);
  if (c.state == Claim::State::kRefused) say(access, c.refusal);
  if (c.state != Claim::State::kClaimed) return {};
  std::vector<std::string> owners;
  for (std::string& owner : split_lines(c.file->contents())) {
    if (plain_owner(owner))
      owners.push_back(std::move(owner));
    else if (!owner.empty())
      say(access, "left alone: the name \"" + owner + "\" in " + c.file->path());
  }
  return owners;
}

// A new owner name of this process, not one the register holds (a pid can come again).
std::string new_owner(const std::vector<std::string>& registered) {
  static unsigned counter = 0;
  for (;;) {
    std::string owner = process_owner() + "." + std::to_string(++counter);
    if (std::find(registered.begin(), registered.end(), owner) == registered.end()) return owner;
  }
}

void remove_keepers(const std::string& list, const std::string& owner) {
  for (int slot : {1, 2}) remove_name(dn::inode_keeper(list, owner, slot));
}

// A dead process's recovery file whose lines go back into the list, until the list's
// rewrite; its keeper holds the list's inode the file now names.
struct Returning {
  std::unique_ptr<OwnedFile> file;
  std::unique_ptr<InodeKeeper> keeper;
  Returning(std::unique_ptr<OwnedFile> f, std::unique_ptr<InodeKeeper> k)
      : file(std::move(f)), keeper(std::move(k)) {}
  Returning(Returning&&) = default;
  // A step failed before the file went: it still names the keeper's inode.
  ~Returning() {
    if (keeper && file && file->present()) keeper->leave();
  }
};

struct Reclaimed {
  std::vector<std::string> registered;  // the register as read
  std::vector<std::string> in_use;      // owners whose files stay, for now
  std::vector<std::string> lines;       // lines out of the list, to go back
  std::vector<Returning> returning;
};

// What dead processes left beside the list, with the list as `list_inode`: the lines still
// out of the list are returned, and their files rewritten to say they go back into the list
// unless it stays that inode; the files whose lines are in the list already are removed.
Reclaimed reclaim(const std::string& list, std::uint64_t list_inode, const std::string& own,
                  const ListAccess& access) {
  Reclaimed got;
  got.registered = read_register(list, access);
  for (const std::string& owner : got.registered) {
    if (owner == own) {
      got.in_use.push_back(owner);
      continue;
    }
    const std::string path = dn::recovery_file(list, owner);
    Claim c = claim_abandoned_file(path, list);
    if (c.state == Claim::State::kAbsent) {
      // Done with, or died before its first file was in place: what it may have left goes.
      remove_name(dn::recovery_temporary(list, owner));
      remove_keepers(list, owner);
      continue;
    }
    if (c.state != Claim::State::kClaimed) {
      if (c.state == Claim::State::kRefused) say(access, c.refusal);
      got.in_use.push_back(owner);
      continue;
    }
    const std::string temporary = dn::recovery_temporary(list, owner);
    remove_name(temporary);
    const std::optional<RecoveryText> text = parse_recovery(c.file->contents());
    if (!text) {
      say(access, "left alone: " + path + " (not a recovery file)");
      got.in_use.push_back(owner);
      continue;
    }
    const Header& h = text->header;
    if (!out_of_list(h, list_inode)) {
      c.file->remove();
      remove_keepers(list, owner);
      continue;
    }
    const int slot = 3 - h.slot;
    auto keeper = std::make_unique<InodeKeeper>(list, dn::inode_keeper(list, owner, slot));
    c.file->replace(recovery_text({'B', keeper->number(), slot}, text->lines), temporary, list);
    remove_name(dn::inode_keeper(list, owner, h.slot));
    got.lines.insert(got.lines.end(), text->lines.begin(), text->lines.end());
    got.in_use.push_back(owner);
    got.returning.emplace_back(std::move(c.file), std::move(keeper));
  }
  return got;
}

// The list as read under its lock, and its lines with what dead processes left appended.
struct ReadList {
  std::string before;
  Reclaimed reclaimed;
  std::vector<std::string> lines;
};

ReadList read_with_reclaimed(const std::string& list, const ListAccess& access) {
  ReadList read;
  struct stat read_st;
  read.before = read_file(list, read_st);
  read.reclaimed = reclaim(list, read_st.st_ino, "", access);
  read.lines = split_lines(read.before);
  read.lines.insert(read.lines.end(), read.reclaimed.lines.begin(), read.reclaimed.lines.end());
  return read;
}

// The lines put back are in the list now: their files go, then their keepers.
void remove_returned(Reclaimed& reclaimed) {
  for (Returning& r : reclaimed.returning) {
    r.file->remove();
    r.keeper.reset();
  }
  reclaimed.returning.clear();
}

// The register with `owner` added and the owners without files (whose leftovers reclaim
// removed) dropped: durable before `owner` makes a file.
void register_owner(const std::string& list, const Reclaimed& reclaimed, const std::string& owner) {
  std::vector<std::string> owners = reclaimed.in_use;
  owners.push_back(owner);
  // With the list's owner, group and mode, as the recovery files: every node may read it.
  const std::string temporary = dn::recovery_temporary(list, "RCI");
  remove_name(temporary);  // a dead writer's: it is written under the list's lock only
  OwnedFile(dn::recovery_register(list)).replace(join_lines(owners), temporary, list);
}

}  // namespace

TakenLines::TakenLines(std::string list_path, const ListAccess& access)
    : list_path_(std::move(list_path)), access_(access) {}

TakenLines::~TakenLines() {
  if (keeper_ && recovery_ && recovery_->present()) keeper_->leave();  // the file names it
}

std::unique_ptr<FileLock> TakenLines::lock() const {
  if (access_.wait) return std::make_unique<FileLock>(list_path_, *access_.wait);
  return std::make_unique<FileLock>(list_path_);
}

std::unique_ptr<TakenLines> TakenLines::take(const std::string& list_path, const Splitter& split,
                                             const ListAccess& access) {
  std::unique_ptr<TakenLines> taken(new TakenLines(ensure_file_exists(list_path), access));
  const std::string& list = taken->list_path_;
  const std::unique_ptr<FileLock> held = taken->lock();
  ReadList read = read_with_reclaimed(list, access);
  const std::string& before = read.before;
  Reclaimed& reclaimed = read.reclaimed;
  const Split s = split(read.lines);
  if (!s.recorded.empty()) {
    taken->owner_ = new_owner(reclaimed.registered);
    register_owner(list, reclaimed, taken->owner_);
    taken->keeper_ =
        std::make_unique<InodeKeeper>(list, dn::inode_keeper(list, taken->owner_, taken->slot_));
    taken->recovery_ = std::make_unique<OwnedFile>(dn::recovery_file(list, taken->owner_));
    taken->recovery_->replace(
        recovery_text({'T', taken->keeper_->number(), taken->slot_}, s.recorded),
        dn::recovery_temporary(list, taken->owner_), list);
    taken->recorded_ = s.recorded;
  }
  const std::string after = join_lines(s.kept);
  if (s.took || !reclaimed.returning.empty() || after != before) {
    try {
      rewrite_file(list, after);
    } catch (const ReplacedButNotFlushed&) {
      // The new list stands: the recovery file keeps the lines taken out of it, and stays
      // with the old list's second name as a killed call's would, for the next take.
      throw;
    } catch (...) {
      // The list is as it was: the recovery file says so by its first line, and goes.
      if (taken->recovery_) taken->recovery_->remove();
      taken->keeper_.reset();
      throw;
    }
  }
  remove_returned(reclaimed);
  taken->before_ = before;
  taken->after_ = after;
  if (!taken->recovery_) {
    taken->settled_ = true;
    taken->keeper_.reset();
  }
  return taken;
}

void TakenLines::rewrite(const std::string& list_path, const Editor& edit,
                         const ListAccess& access) {
  TakenLines editing(ensure_file_exists(list_path), access);
  const std::string& list = editing.list_path_;
  const std::unique_ptr<FileLock> held = editing.lock();
  ReadList read = read_with_reclaimed(list, access);
  const std::optional<std::vector<std::string>> edited = edit(read.lines);
  if (edited || !read.reclaimed.returning.empty())
    rewrite_file(list, join_lines(edited ? *edited : read.lines));
  remove_returned(read.reclaimed);
}

std::vector<std::string> TakenLines::left_by_the_dead(const std::string& list_path,
                                                      const ListAccess& access) {
  std::vector<std::string> lines;
  const std::uint64_t list_inode = inode_number(list_path);
  for (const std::string& owner : read_register(list_path, access)) {
    const Claim c = open_file_beside(dn::recovery_file(list_path, owner), list_path);
    if (c.state == Claim::State::kRefused) say(access, c.refusal);
    if (c.state != Claim::State::kClaimed || c.file->held_by_another()) continue;
    const std::optional<RecoveryText> text = parse_recovery(c.file->contents());
    if (!text || !out_of_list(text->header, list_inode)) continue;
    lines.insert(lines.end(), text->lines.begin(), text->lines.end());
  }
  return lines;
}

void TakenLines::keep_pending(const std::vector<std::string>& pending) {
  if (settled_ || !recovery_ || !recovery_->present()) return;
  recorded_ = pending;
  if (pending.empty()) {
    recovery_->remove();
    keeper_.reset();
    return;
  }
  // Under the list's lock: a take takes any temporary it finds there for a dead process's.
  const std::unique_ptr<FileLock> held = lock();
  recovery_->replace(recovery_text({'T', keeper_->number(), slot_}, pending),
                     dn::recovery_temporary(list_path_, owner_), list_path_);
}

void TakenLines::undo() { return_lines(recorded_, true); }

void TakenLines::return_lines(const std::vector<std::string>& lines, bool restore) {
  if (settled_) return;
  ensure_file_exists(list_path_);
  const std::unique_ptr<FileLock> held = lock();
  const std::uint64_t now = inode_number(list_path_);
  Reclaimed reclaimed = reclaim(list_path_, now, owner_, access_);
  const bool own = !lines.empty();
  if (own && recovery_ && recovery_->present()) {
    const int slot = 3 - slot_;
    auto keeper =
        std::make_unique<InodeKeeper>(list_path_, dn::inode_keeper(list_path_, owner_, slot));
    recovery_->replace(recovery_text({'B', keeper->number(), slot}, lines),
                       dn::recovery_temporary(list_path_, owner_), list_path_);
    keeper_ = std::move(keeper);  // the old slot's name goes
    slot_ = slot;
  }
  if (own || !reclaimed.lines.empty()) {
    const std::string current = read_file(list_path_);
    if (restore && reclaimed.lines.empty() && current == after_) {
      rewrite_file(list_path_, before_);
    } else {
      std::vector<std::string> text = split_lines(current);
      text.insert(text.end(), reclaimed.lines.begin(), reclaimed.lines.end());
      if (own) text.insert(text.end(), lines.begin(), lines.end());
      rewrite_file(list_path_, join_lines(text));
    }
  }
  if (recovery_) recovery_->remove();
  keeper_.reset();
  remove_returned(reclaimed);
  settled_ = true;
}

void TakenLines::settle() {
  if (settled_) return;
  if (recovery_) recovery_->remove();
  keeper_.reset();
  settled_ = true;
}

}  // namespace quorvane
