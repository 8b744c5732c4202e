#include "platform/account.h"

#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/derived_names.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system_calls.h"

namespace quorvane {

namespace {

// A system account file, read whole and read again only when it changed (its inode, size or
// modification time). Opened without following a link and without blocking, and read by
// hand (no C library lookup: see account_name).
const std::string& account_file(const char* path) {
  struct Cached {
    std::string text;
    struct stat st {};
  };
  static Cached passwd, group;
  Cached& cached = std::string_view(path) == "/etc/passwd" ? passwd : group;
  const int fd = os::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
  if (fd < 0) {
    cached = Cached{};
    return cached.text;
  }
  struct stat st {};
  if (os::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    os::close(fd);
    cached = Cached{};
    return cached.text;
  }
  if (st.st_ino == cached.st.st_ino && st.st_size == cached.st.st_size &&
      st.st_mtim.tv_sec == cached.st.st_mtim.tv_sec &&
      st.st_mtim.tv_nsec == cached.st.st_mtim.tv_nsec) {
    os::close(fd);
    return cached.text;
  }
  cached = Cached{{}, st};
  char buf[8192];
  for (;;) {
    const ssize_t n = os::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    cached.text.append(buf, static_cast<std::size_t>(n));
  }
  os::close(fd);
  return cached.text;
}

// The colon-separated fields of each line of an account file, in turn, until `use` says stop.
template <typename Use>
void for_each_entry(const std::string& text, Use use) {
  std::string_view rest(text);
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    std::vector<std::string_view> fields;
    for (;;) {
      const std::size_t colon = line.find(':');
      fields.push_back(line.substr(0, colon));
      if (colon == std::string_view::npos) break;
      line.remove_prefix(colon + 1);
    }
    if (fields.size() >= 4 && !fields[0].empty() && !use(fields)) return;
  }
}

bool is_number(std::string_view text, unsigned long long value) {
  return !text.empty() && text == std::to_string(value);
}

// A group number field: digits only, not empty.
std::optional<gid_t> group_number(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  unsigned long long gid = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    gid = gid * 10 + static_cast<unsigned>(c - '0');
  }
  if (gid > std::numeric_limits<gid_t>::max()) return std::nullopt;
  return static_cast<gid_t>(gid);
}

struct PasswdEntry {
  std::string name;
  gid_t group = 0;
};

std::optional<PasswdEntry> passwd_entry(uid_t uid) {
  std::optional<PasswdEntry> found;
  for_each_entry(account_file("/etc/passwd"), [&](const std::vector<std::string_view>& f) {
    if (!is_number(f[2], uid)) return true;
    const std::optional<gid_t> gid = group_number(f[3]);
    if (!gid) return true;
    found = PasswdEntry{std::string(f[0]), *gid};
    return false;
  });
  return found;
}

bool listed_member(std::string_view members, std::string_view name) {
  while (!members.empty()) {
    const std::size_t comma = std::min(members.find(','), members.size());
    if (members.substr(0, comma) == name) return true;
    members.remove_prefix(std::min(comma + 1, members.size()));
  }
  return false;
}

// The groups of account `name` besides its primary one, from /etc/group.
std::vector<gid_t> supplementary_groups(const std::string& name) {
  std::vector<gid_t> groups;
  for_each_entry(account_file("/etc/group"), [&](const std::vector<std::string_view>& f) {
    if (!listed_member(f[3], name)) return true;
    if (const std::optional<gid_t> gid = group_number(f[2])) groups.push_back(*gid);
    return true;
  });
  return groups;
}

// The data directory work_as_board_account recorded, and its member file's name.
struct Board {
  bool recorded = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string member_file;
};

Board& board() {
  static Board b;
  return b;
}

// The effective uid once read, or -1 until then.
std::atomic<long long>& known_account() {
  static std::atomic<long long> uid{-1};
  return uid;
}

void forget_running_account() { known_account().store(-1); }

}  // namespace

uid_t running_account() {
  // A child of fork may switch accounts before it opens anything: it reads the uid afresh.
  static const bool forget_in_children =
      pthread_atfork(nullptr, nullptr, forget_running_account) == 0;
  (void)forget_in_children;
  long long uid = known_account().load();
  if (uid < 0) {
    uid = os::geteuid();
    known_account().store(uid);
  }
  return static_cast<uid_t>(uid);
}

bool owner_beyond_question(uid_t uid) { return uid == 0 || uid == running_account(); }

std::string account_name(uid_t uid) {
  const std::optional<PasswdEntry> entry = passwd_entry(uid);
  return entry ? entry->name : std::to_string(uid);
}

bool account_in_group(uid_t uid, gid_t gid) {
  const std::optional<PasswdEntry> entry = passwd_entry(uid);
  if (!entry) return false;
  if (entry->group == gid) return true;
  const std::vector<gid_t> groups = supplementary_groups(entry->name);
  return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

std::string work_as_board_account(const std::string& member_file) {
  struct stat dir {};
  if (os::stat(".", &dir) != 0) throw_errno("cannot read the status of", ".");
  board() = Board{true, dir.st_dev, dir.st_ino, member_file};
  if (running_account() != 0) return "";

  // The link's own owner when the member file is one: who put it there, not what it names.
  struct stat member {};
  const bool have_member = os::lstat(member_file.c_str(), &member) == 0;
  const bool by_member = have_member && member.st_uid != 0;
  const uid_t owner = by_member ? member.st_uid : dir.st_uid;
  if (owner == 0) return "";

  const std::optional<PasswdEntry> entry = passwd_entry(owner);
  const std::string name = entry ? entry->name : std::to_string(owner);
  const gid_t primary = entry ? entry->group : (by_member ? member.st_gid : dir.st_gid);
  std::vector<gid_t> groups = entry ? supplementary_groups(name) : std::vector<gid_t>{};
  groups.insert(groups.begin(), primary);
  if (os::setgroups(groups.size(), groups.data()) != 0 || os::setgid(primary) != 0 ||
      os::setuid(owner) != 0) {
    throw_errno("cannot work as the board's account", name);
  }
  forget_running_account();
  if (running_account() != owner || os::getuid() != owner)
    throw FatalError("cannot work as the board's account", name, "the account did not change");
  return "working as " + name + ", the owner of " + (by_member ? member_file : "this directory") +
         " (started as root)";
}

void forget_board_for_testing() { board() = Board{}; }

bool new_file_attributes(const std::string& path, struct stat& like, ino_t made) {
  const Board& b = board();
  if (!b.recorded) return false;
  struct stat dir {};
  const std::string dir_path = directory_of(path);
  if (os::stat(dir_path.c_str(), &dir) != 0 || dir.st_dev != b.device || dir.st_ino != b.inode)
    return false;
  const std::string member_path = dir_path == "." ? b.member_file : dir_path + "/" + b.member_file;
  struct stat member {};
  if (os::lstat(member_path.c_str(), &member) == 0 && S_ISREG(member.st_mode) &&
      member.st_ino != made) {
    like = member;
    like.st_mode = S_IFREG | (member.st_mode & 0666);
    return true;
  }
  like = dir;
  like.st_mode = S_IFREG | (0666 & ~current_umask());
  return true;
}

void give_board_attributes(int fd, const std::string& path) {
  struct stat st {};
  if (os::fstat(fd, &st) != 0) return;
  struct stat like {};
  if (!new_file_attributes(path, like, st.st_ino)) return;
  if (st.st_gid != like.st_gid) (void)os::fchown(fd, static_cast<uid_t>(-1), like.st_gid);
  if (st.st_uid != like.st_uid && running_account() == 0)
    (void)os::fchown(fd, like.st_uid, static_cast<gid_t>(-1));
  if ((st.st_mode & 07777) != (like.st_mode & 07777)) (void)os::fchmod(fd, like.st_mode & 07777);
}

std::string planted_problem(const struct stat& st, const struct stat& reference) {
  if (!S_ISREG(st.st_mode)) return non_regular_reason(st.st_mode);
  if (st.st_nlink != 1)
    return "it has " + std::to_string(st.st_nlink) + " names (a hard link), so it is left alone";
  return owner_problem(st, reference);
}

std::vector<std::pair<std::string, std::string>> refused_names_beside(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> refused;
  struct stat reference {};
  if (os::stat(path.c_str(), &reference) != 0 &&
      os::stat(directory_of(path).c_str(), &reference) != 0)
    return refused;
  for (const std::string& name :
       {derived_names::lock_file(path), derived_names::journal_file(path)}) {
    struct stat st {};
    if (os::lstat(name.c_str(), &st) != 0) continue;
    const std::string problem =
        S_ISLNK(st.st_mode) ? "it is a symbolic link" : planted_problem(st, reference);
    if (!problem.empty()) refused.emplace_back(name, problem);
  }
  return refused;
}

std::string owner_problem(const struct stat& st, const struct stat& reference) {
  const uid_t uid = st.st_uid;
  if (owner_beyond_question(uid) || uid == reference.st_uid) return "";
  if ((reference.st_mode & S_IWOTH) != 0) return "";
  // A member of a group that may write: listed in /etc/group, or shown by the file itself,
  // since only a member (or root) can give a file that group.
  if ((reference.st_mode & S_IWGRP) != 0 &&
      (st.st_gid == reference.st_gid || account_in_group(uid, reference.st_gid)))
    return "";
  return "it belongs to " + account_name(uid) + ", who may not write there, so it is left alone";
}

namespace {

std::function<void(const std::string&)>& left_alone_sink() {
  static std::function<void(const std::string&)> sink;
  return sink;
}

}  // namespace

void set_left_alone_sink(std::function<void(const std::string&)> sink) {
  left_alone_sink() = std::move(sink);
}

void report_left_alone(const std::string& line) {
  if (left_alone_sink()) {
    left_alone_sink()(line);
    return;
  }
  const std::string text = line + "\n";
  (void)!os::write(STDERR_FILENO, text.data(), text.size());
}

bool strict_directory(const std::string& dir, struct stat& dir_st) {
  if (os::stat(dir.empty() ? "." : dir.c_str(), &dir_st) != 0) return false;
  return dir_st.st_uid != running_account();
}

}  // namespace quorvane
