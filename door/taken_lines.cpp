#include "door/taken_lines.h"

#include <unistd.h>

#include <chrono>
#include <functional>

#include "platform/durable.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/lock.h"
#include "platform/owned_file.h"
#include "platform/paths.h"

namespace quorvane {

namespace {

// ---------------------------------------------------------------------------------------
// The recovery files of a list "<list>":
//  - "<list>.RCV.<pid>.<n>.T<inode>": lines taken out of the list, unless the list is still
//    the file of that inode (the take died before its rewrite of the list);
//  - "<list>.RCV.<pid>.<n>.B<inode>": lines being put back, already in the list unless it
//    is still the file of that inode;
//  - "<list>.RCV.<pid>.<n>" (older programs): lines out of the list.
// A second name "<list>.INO.<pid>.<n>" keeps the inode while a recovery file names it, so
// the number cannot pass to a new list while the name is in force; and every rewrite of the list
// puts back what dead processes left first, under the list's lock, so the list has the named inode
// or a later one exactly when the rewrite did or did not happen. So at every instant (a kill, a
// power cut) each line is in the list or in force in one recovery file, never in both. Temporaries
// "<list>.RCT.*" were never in force; a dead process's are removed.
// ---------------------------------------------------------------------------------------

std::string unique_part() {
  static unsigned counter = 0;
  const auto ns = std::chrono::steady_clock::now().time_since_epoch().count();
  return std::to_string(::getpid()) + "." + std::to_string(ns) + "-" + std::to_string(++counter);
}

struct RecoveryName {
  std::string stem;    // up to the condition
  char condition = 0;  // 'T', 'B' or 0
  std::uint64_t inode = 0;
};

RecoveryName parse_name(const std::string& path) {
  RecoveryName name{path};
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot + 2 > path.size()) return name;
  const char c = path[dot + 1];
  if (c != 'T' && c != 'B') return name;
  std::uint64_t inode = 0;
  for (std::size_t i = dot + 2; i < path.size(); ++i) {
    if (path[i] < '0' || path[i] > '9') return name;
    inode = inode * 10 + static_cast<std::uint64_t>(path[i] - '0');
  }
  return RecoveryName{path.substr(0, dot), c, inode};
}

std::string named(const std::string& stem, char condition, std::uint64_t inode) {
  return stem + "." + condition + std::to_string(inode);
}

std::string recovery_prefix(const std::string& list) { return base_name(list) + ".RCV."; }
std::string keeper_prefix(const std::string& list) { return base_name(list) + ".INO."; }

std::unique_ptr<InodeKeeper> keep_inode(const std::string& list) {
  return std::make_unique<InodeKeeper>(
      list, directory_of(list) + "/" + keeper_prefix(list) + unique_part());
}
std::string temporary_for(const std::string& list) {
  return directory_of(list) + "/" + base_name(list) + ".RCT." + unique_part();
}

// What dead processes left beside the list, with the list as `list_inode`: the lines still
// out of the list are returned, and their files renamed to say they go back into the list
// unless it stays that inode; the files whose lines are in the list already are removed.
struct Reclaimed {
  std::vector<std::string> lines;
  std::vector<std::unique_ptr<OwnedFile>> returning;
  std::vector<std::string> names;  // the listing the claims were made from
  bool claimed = false;            // a recovery file was claimed (removed or renamed)
};

Reclaimed reclaim(const std::string& list, std::uint64_t list_inode,
                  const std::function<void()>& before_naming) {
  const std::string dir = directory_of(list);
  // One listing serves both kinds: removing the temporaries changes no recovery file's name.
  const std::vector<std::string> names = file_names_with_prefix(dir, base_name(list) + ".");
  for (auto& temporary :
       claim_abandoned_files(dir, names_with_prefix(names, base_name(list) + ".RCT.")))
    temporary->remove();
  Reclaimed got;
  got.names = names;
  for (auto& file : claim_abandoned_files(dir, names_with_prefix(names, recovery_prefix(list)))) {
    got.claimed = true;
    const RecoveryName name = parse_name(file->path());
    const bool out = name.condition == 0 || (name.condition == 'T' && name.inode != list_inode) ||
                     (name.condition == 'B' && name.inode == list_inode);
    if (!out) {
      file->remove();
      continue;
    }
    for (std::string& line : split_lines(file->contents())) got.lines.push_back(std::move(line));
    before_naming();
    file->rename_to(named(name.stem, 'B', list_inode));
    got.returning.push_back(std::move(file));
  }
  return got;
}

void remove_all(std::vector<std::unique_ptr<OwnedFile>>& files) {
  for (auto& file : files) file->remove();
}

// Second names of dead processes go once no recovery file names their inode. `listed`: the
// names of a listing made under the list's lock, still held, when nothing this process did
// since has made or renamed a recovery file or second name. Other processes only remove
// such names meanwhile (a name is made or renamed under the lock), which can only keep a
// second name one take longer.
void forget_dead_keepers(const std::string& list, const std::vector<std::string>* listed) {
  // One listing gives both the recovery files and the second names.
  const std::vector<std::string> names =
      listed != nullptr ? *listed
                        : file_names_with_prefix(directory_of(list), base_name(list) + ".");
  std::vector<std::uint64_t> named_inodes;
  for (const std::string& name : names_with_prefix(names, recovery_prefix(list))) {
    const RecoveryName n = parse_name(name);
    if (n.condition != 0) named_inodes.push_back(n.inode);
  }
  remove_abandoned_keepers(directory_of(list), names, keeper_prefix(list), named_inodes);
}

}  // namespace

TakenLines::TakenLines(std::string list_path, std::unique_ptr<InodeKeeper> list_inode)
    : list_path_(std::move(list_path)), list_inode_(std::move(list_inode)) {}

TakenLines::~TakenLines() = default;

std::unique_ptr<TakenLines> TakenLines::take(const std::string& list_path, const Splitter& split) {
  const std::string list = ensure_file_exists(list_path);
  FileLock lock(list);
  struct stat read_st;
  const std::string before = read_file(list, read_st);
  const std::uint64_t list_inode = read_st.st_ino;
  std::unique_ptr<TakenLines> taken(new TakenLines(list, nullptr));
  // The list's inode gets its second name only when a recovery file is to name it.
  auto keep = [&] {
    if (!taken->list_inode_) taken->list_inode_ = keep_inode(list);
  };

  Reclaimed reclaimed = reclaim(list, list_inode, keep);
  std::vector<std::string> lines = split_lines(before);
  lines.insert(lines.end(), reclaimed.lines.begin(), reclaimed.lines.end());
  const Split s = split(lines);
  if (!s.recorded.empty()) {
    keep();
    const std::string stem = directory_of(list) + "/" + recovery_prefix(list) + unique_part();
    taken->recovery_ = std::make_unique<OwnedFile>(named(stem, 'T', list_inode));
    taken->recovery_->replace(join_lines(s.recorded), temporary_for(list), list);
    taken->recorded_ = s.recorded;
  }
  const std::string after = join_lines(s.kept);
  if (s.took || !reclaimed.returning.empty() || after != before) {
    try {
      rewrite_file(list, after);
    } catch (const ReplacedButNotFlushed&) {
      // The new list stands: the recovery file keeps the lines taken out of it, and stays
      // with the old list's second name as a killed call's would, for the next take.
      if (taken->list_inode_) taken->list_inode_->leave();
      throw;
    } catch (...) {
      // The list is as it was: the recovery file says so by its name, and goes.
      if (taken->recovery_) taken->recovery_->remove();
      throw;
    }
  }
  remove_all(reclaimed.returning);
  const bool as_listed = !reclaimed.claimed && !taken->recovery_ && !taken->list_inode_;
  forget_dead_keepers(list, as_listed ? &reclaimed.names : nullptr);
  taken->before_ = before;
  taken->after_ = after;
  if (!taken->recovery_) {
    taken->settled_ = true;
    taken->list_inode_.reset();
  }
  return taken;
}

void TakenLines::keep_pending(const std::vector<std::string>& pending) {
  if (settled_ || !recovery_) return;
  recorded_ = pending;
  if (pending.empty()) {
    recovery_->remove();
    list_inode_.reset();
    return;
  }
  // Under the list's lock: a take looks for dead processes' temporaries under it, and a
  // temporary is not locked yet the moment it is created.
  FileLock lock(list_path_);
  recovery_->replace(join_lines(pending), temporary_for(list_path_), list_path_);
}

void TakenLines::undo() { return_lines(recorded_, true); }

void TakenLines::return_lines(const std::vector<std::string>& lines, bool restore) {
  if (settled_) return;
  ensure_file_exists(list_path_);
  FileLock lock(list_path_);
  const std::uint64_t now = inode_number(list_path_);
  std::unique_ptr<InodeKeeper> keeper;
  auto keep = [&] {
    if (!keeper) keeper = keep_inode(list_path_);
  };
  Reclaimed reclaimed = reclaim(list_path_, now, keep);
  const bool own = !lines.empty();
  if (own && recovery_ && recovery_->present()) {
    keep();
    recovery_->rename_to(named(parse_name(recovery_->path()).stem, 'B', now));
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
  remove_all(reclaimed.returning);
  forget_dead_keepers(list_path_, nullptr);
  settled_ = true;
  list_inode_.reset();
}

void TakenLines::settle() {
  if (settled_) return;
  if (recovery_) recovery_->remove();
  settled_ = true;
  list_inode_.reset();
}

}  // namespace quorvane
