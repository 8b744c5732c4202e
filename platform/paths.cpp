#include "platform/paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/account.h"
#include "platform/error.h"
#include "platform/system_calls.h"

namespace quorvane {

namespace {

bool is_drive_path(std::string_view path) {
  return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

bool exists(const std::string& path) {
  struct stat st;
  return os::lstat(path.c_str(), &st) == 0;
}

// Whether accounts other than the owner may add names to the directory: an entry there may
// have been planted by anyone.
bool others_may_write(const struct stat& dir) { return (dir.st_mode & (S_IWOTH | S_ISVTX)) != 0; }

bool owned_by_this_account(const std::string& path) {
  struct stat st;
  return os::lstat(path.c_str(), &st) == 0 && st.st_uid == running_account();
}

// The names of each directory a run has read, kept while the directory is unchanged: the
// same inode and the same modification and change times, which every new, removed or renamed
// entry moves (a stat makes the next change's time distinct on kernels with fine-grained
// timestamps). A run reads a directory's names once instead of at every lookup.
struct DirectoryNames {
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{}, changed{};
  std::vector<std::string> names;
};

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool still_current(const DirectoryNames& d, const struct stat& st) {
  return d.device == st.st_dev && d.inode == st.st_ino && same_time(d.modified, st.st_mtim) &&
         same_time(d.changed, st.st_ctim);
}

// The cache's key of a directory: its path without a trailing "/" ("." for the current one).
std::string directory_key(std::string_view dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  if (dir.empty() || dir == "./") return ".";
  return std::string(dir);
}

std::size_t& listings() {
  static std::size_t count = 0;
  return count;
}

std::mutex& cache_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::string, DirectoryNames>& cache() {
  static std::map<std::string, DirectoryNames> names;
  return names;
}

// The names of `dir` ("" for the current directory), from the cache when still current;
// false when the directory cannot be read.
bool directory_names(const std::string& dir, const struct stat& st,
                     const std::function<void(const std::vector<std::string>&)>& use) {
  constexpr std::size_t kMostDirectories = 64;  // a run looks into a handful
  const std::string key = directory_key(dir);
  std::lock_guard<std::mutex> hold(cache_mutex());
  auto it = cache().find(key);
  if (it == cache().end() || !still_current(it->second, st)) {
    DIR* d = os::opendir(key.c_str());
    if (d == nullptr) return false;
    ++listings();
    DirectoryNames fresh{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, {}};
    while (const dirent* e = os::readdir(d)) fresh.names.emplace_back(e->d_name);
    os::closedir(d);
    if (cache().size() >= kMostDirectories) cache().clear();
    it = cache().insert_or_assign(key, std::move(fresh)).first;
  }
  use(it->second.names);
  return true;
}

// The entries of `dir` (ending in "/", or "" for the current directory) whose names equal
// `name` but for ASCII case, sorted; in a directory others may write, only this account's.
// The one place that reads a directory to match a name.
std::vector<std::string> entries_ignoring_case(const std::string& dir, std::string_view name) {
  std::vector<std::string> found;
  struct stat st;
  if (os::stat(dir.empty() ? "." : dir.c_str(), &st) != 0) return found;
  directory_names(dir, st, [&](const std::vector<std::string>& names) {
    for (const std::string& entry : names) {
      if (same_ignoring_case(entry, name)) found.push_back(entry);
    }
  });
  if (!found.empty() && others_may_write(st)) {
    std::erase_if(found,
                  [&](const std::string& entry) { return !owned_by_this_account(dir + entry); });
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

bool list_directory(const std::string& dir,
                    const std::function<void(const std::vector<std::string>&)>& use) {
  struct stat st;
  if (os::stat(directory_key(dir).c_str(), &st) != 0) return false;
  return directory_names(dir, st, use);
}

std::size_t directory_listings_for_testing() {
  std::lock_guard<std::mutex> hold(cache_mutex());
  return listings();
}

bool directory_names_in_hand(const std::string& dir) {
  struct stat st;
  if (os::stat(directory_key(dir).c_str(), &st) != 0) return false;
  std::lock_guard<std::mutex> hold(cache_mutex());
  const auto it = cache().find(directory_key(dir));
  return it != cache().end() && still_current(it->second, st);
}

bool change_directory_names(const std::string& dir, std::string_view added,
                            std::string_view removed, const std::function<bool()>& change) {
  const std::string key = directory_key(dir);
  struct stat before;
  bool was_current = false;
  if (os::stat(key.c_str(), &before) == 0) {
    std::lock_guard<std::mutex> hold(cache_mutex());
    const auto it = cache().find(key);
    was_current = it != cache().end() && still_current(it->second, before);
  }
  const bool changed = change();
  if (!was_current) return changed;
  struct stat after;
  const bool looked = changed && os::stat(key.c_str(), &after) == 0;
  std::lock_guard<std::mutex> hold(cache_mutex());
  const auto it = cache().find(key);
  if (it == cache().end()) return changed;
  if (!looked) {
    cache().erase(it);
    return changed;
  }
  // The names this run changed; the directory's new times stand for them.
  std::vector<std::string>& names = it->second.names;
  if (!removed.empty()) std::erase(names, std::string(removed));
  if (!added.empty() && std::find(names.begin(), names.end(), added) == names.end())
    names.emplace_back(added);
  it->second.modified = after.st_mtim;
  it->second.changed = after.st_ctim;
  return changed;
}

std::string map_dos_path(std::string_view path) {
  std::string rest;
  std::string result;
  if (is_drive_path(path)) {
    const char letter = ascii_upper(path[0]);
    const std::string variable = std::string("QUORVANE_DRIVE_") + letter;
    const char* root = std::getenv(variable.c_str());
    if (root == nullptr || *root == '\0') {
      throw FatalError("cannot map path", path,
                       std::string("drive ") + letter + ": has no mapping; set " + variable);
    }
    result = root;
    while (result.size() > 1 && result.back() == '/') result.pop_back();
    rest = path.substr(2);
    // "C:\X" and "C:X" both name X in the drive's directory.
    if (rest.empty() || (rest[0] != '\\' && rest[0] != '/')) {
      if (result != "/") result += '/';
    } else if (result == "/") {
      result.clear();
    }
  } else {
    rest = path;
  }
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  return result + rest;
}

std::string resolve_path(std::string_view path) {
  struct stat looked;
  return resolve_path(path, looked);
}

std::string resolve_path(std::string_view path, struct stat& looked) {
  looked = {};
  const std::string mapped = map_dos_path(path);
  if (mapped.empty()) return mapped;
  if (os::lstat(mapped.c_str(), &looked) == 0) return mapped;
  looked = {};

  std::vector<std::string_view> parts;
  std::string_view view(mapped);
  std::size_t start = 0;
  while (start <= view.size()) {
    std::size_t slash = view.find('/', start);
    if (slash == std::string_view::npos) slash = view.size();
    parts.push_back(view.substr(start, slash - start));
    start = slash + 1;
  }

  std::string resolved = mapped[0] == '/' ? "/" : "";
  bool searching = true;  // false once a directory is missing: the rest keeps its spelling
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    const bool last = i + 1 == parts.size();
    if (part.empty()) continue;  // leading, doubled or trailing "/"
    std::string candidate = resolved + std::string(part);
    // The whole path was just looked for, and is missing.
    const bool missing = candidate == mapped || !exists(candidate);
    if (searching && part != "." && part != ".." && missing) {
      const std::vector<std::string> matches = entries_ignoring_case(resolved, part);
      if (matches.size() > 1) {
        throw FatalError("cannot resolve", mapped,
                         "\"" + std::string(part) + "\" matches both " + matches[0] + " and " +
                             matches[1] + "; rename one or give the exact name");
      }
      if (matches.size() == 1) {
        candidate = resolved + matches[0];
      } else {
        searching = false;
      }
    }
    resolved = candidate;
    if (!last) resolved += '/';
  }
  // Keep a trailing "/" (a host directory names its files by appending to it).
  if (mapped.back() == '/' && (resolved.empty() || resolved.back() != '/')) resolved += '/';
  return resolved;
}

bool status_after_resolve(const std::string& resolved, const struct stat& looked, struct stat& st) {
  if (looked.st_mode != 0 && !S_ISLNK(looked.st_mode)) {
    st = looked;
    return true;
  }
  return os::stat(resolved.c_str(), &st) == 0;
}

std::string current_directory() {
  std::string buf(4096, '\0');
  if (os::getcwd(buf.data(), buf.size()) == nullptr) return ".";
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

std::string real_path(const std::string& path) {
  char* real = os::realpath(path.c_str(), nullptr);
  if (real == nullptr) return "";
  std::string result = real;
  std::free(real);
  return result;
}

std::string directory_of(const std::string& path) {
  const std::string dir = dir_name(path);
  return dir.empty() ? "." : dir;
}

std::string path_from_text(std::string_view text, std::string_view source) {
  constexpr std::size_t kNameMax = 255;   // bytes in one name (NAME_MAX)
  constexpr std::size_t kPathMax = 4095;  // bytes in a whole path (PATH_MAX less its NUL)
  std::string_view why;
  if (text.find('\0') != std::string_view::npos) {
    why = "it holds a NUL byte";
  } else if (text.size() > kPathMax) {
    why = "it is longer than any path";
  } else {
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find_first_of("/\\", start);
      if (end == std::string_view::npos) end = text.size();
      if (end - start > kNameMax) why = "it holds a name longer than 255 bytes";
      start = end + 1;
    }
  }
  if (!why.empty()) {
    throw FatalError("cannot take a path from", source, std::string(why) + ", so it names no file");
  }
  return std::string(text);
}

std::string dir_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return "";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string base_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string(path);
  return std::string(path.substr(slash + 1));
}

}  // namespace quorvane
