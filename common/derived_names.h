// Every name the programs make from another file's name, each by one function: the lock file,
// the journal, a list's recovery files, inode keepers and report temporaries, the editor's
// backups, and the temporaries of a durable rewrite. A reader sees here every name that can
// appear beside a board file. A leaf header (the standard library only), so platform/, which
// takes the locks and writes the journal and the temporaries, makes its names here too.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace quorvane::derived_names {

// The lock file beside a shared file: "<file>.LCK" (platform/lock.h; never replaced).
inline std::string lock_file(std::string_view file) { return std::string(file) + ".LCK"; }

// The member file's journal of whole-record writes: "<file>.JNL" (platform/record_file.h).
inline std::string journal_file(std::string_view file) { return std::string(file) + ".JNL"; }

// A list's recovery files (common/taken_lines.h), each named by its owner, a process of some
// machine ("<machine>.<pid>.<n>"), and found by these exact names, never by a listing:
//  - "<list>.RCV.<owner>": the lines the owner keeps out of the list (or is putting back);
//  - "<list>.RCT.<owner>": the temporary that replaces it;
//  - "<list>.INO.<owner>.<slot>", slot 1 or 2: second names of the list's inodes it names;
//  - "<list>.RCI": the register of the owners that may have such files.
inline std::string recovery_prefix(std::string_view list) { return std::string(list) + ".RCV."; }
inline std::string recovery_file(std::string_view list, std::string_view owner) {
  return recovery_prefix(list) + std::string(owner);
}
inline std::string recovery_temporary(std::string_view list, std::string_view owner) {
  return std::string(list) + ".RCT." + std::string(owner);
}
inline std::string inode_keeper(std::string_view list, std::string_view owner, int slot) {
  return std::string(list) + ".INO." + std::string(owner) + "." + std::to_string(slot);
}
inline std::string recovery_register(std::string_view list) { return std::string(list) + ".RCI"; }

// The editor's backup of a file it replaces whole: "<file>.YYYYMMDD-HHMMSS.BAK", and, when
// that name is taken, "<file>.YYYYMMDD-HHMMSS.BAK.<k>" for k = 2, 3, ...
inline std::string backup_file(std::string_view file, int year, int month, int day, int hour,
                               int minute, int second, int k = 1) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, ".%04d%02d%02d-%02d%02d%02d.BAK", year, month, day, hour,
                minute, second);
  std::string name = std::string(file) + stamp;
  if (k > 1) name += "." + std::to_string(k);
  return name;
}

// Whether `entry` is a name backup_file makes for `file` (and so no path elsewhere).
inline bool is_backup_file(std::string_view entry, std::string_view file) {
  const std::string head = std::string(file) + ".";
  if (entry.substr(0, head.size()) != head) return false;
  const std::string_view rest = entry.substr(head.size());
  if (rest.size() < 19) return false;
  for (std::size_t i = 0; i < 15; ++i) {
    if (i == 8 ? rest[i] != '-' : (rest[i] < '0' || rest[i] > '9')) return false;
  }
  if (rest.substr(15, 4) != ".BAK") return false;
  const std::string_view k = rest.substr(19);
  return k.empty() ||
         (k.size() > 1 && k[0] == '.' && k.find_first_not_of("0123456789", 1) == k.npos);
}

// A durable rewrite's temporary for the file named `name` (a base name), in the same directory:
// ".<name>.<owner>.<unique>.tmp", where `owner` says which process made it and `unique` is hex.
inline constexpr std::string_view kTemporarySuffix = ".tmp";
inline std::string temporary_prefix(std::string_view name) { return "." + std::string(name) + "."; }
inline std::string temporary_file(std::string_view name, std::string_view owner,
                                  std::string_view unique_hex) {
  return temporary_prefix(name) + std::string(owner) + "." + std::string(unique_hex) +
         std::string(kTemporarySuffix);
}

// The owner part of the temporary `entry` of the file named `name`, or "" when `entry` is not
// one: the part is 1 to 9 digits (a pid) and a non-empty hex part follows it.
inline std::string_view temporary_owner(std::string_view entry, std::string_view name) {
  const std::string prefix = temporary_prefix(name);
  if (entry.size() <= prefix.size() + kTemporarySuffix.size() ||
      entry.substr(0, prefix.size()) != prefix ||
      entry.substr(entry.size() - kTemporarySuffix.size()) != kTemporarySuffix) {
    return {};
  }
  const std::string_view middle =
      entry.substr(prefix.size(), entry.size() - prefix.size() - kTemporarySuffix.size());
  const std::size_t dot = middle.find('.');
  if (dot == 0 || dot == std::string_view::npos || dot > 9) return {};
  for (char c : middle.substr(0, dot)) {
    if (c < '0' || c > '9') return {};
  }
  const std::string_view hex = middle.substr(dot + 1);
  if (hex.empty()) return {};
  for (char c : hex) {
    const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit) return {};
  }
  return middle.substr(0, dot);
}

// Whether `entry` has the shape of some file's rewrite temporary (".<name>.<...>.tmp").
inline bool is_temporary(std::string_view entry) {
  return entry.size() > 5 && entry[0] == '.' &&
         entry.substr(entry.size() - kTemporarySuffix.size()) == kTemporarySuffix;
}

}  // namespace quorvane::derived_names
