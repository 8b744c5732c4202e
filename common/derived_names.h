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
//  - "<list>.RCI": the register of the owners that may have such files, replaced through
//    "<list>.RCT.RCI" (no owner is named "RCI").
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

// The owner part of `entry` when it is some file's rewrite temporary, or "": "<machine>.<pid>"
// (a machine part is letters, digits and '-' ending in '-' and 8 hex digits) or, as programs
// before machine parts named them, a bare pid; the pid is 1 to 9 digits, a non-empty hex part
// follows it and a non-empty file name stands before the owner.
inline std::string_view temporary_owner(std::string_view entry) {
  auto all_of = [](std::string_view part, auto test) {
    for (char c : part) {
      if (!test(c)) return false;
    }
    return !part.empty();
  };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  };
  if (entry.size() < 2 || entry[0] != '.' || !entry.ends_with(kTemporarySuffix)) return {};
  const std::string_view stem = entry.substr(1, entry.size() - 1 - kTemporarySuffix.size());
  const std::size_t hex_dot = stem.rfind('.');
  if (hex_dot == std::string_view::npos || !all_of(stem.substr(hex_dot + 1), hex)) return {};
  const std::size_t pid_dot = stem.rfind('.', hex_dot == 0 ? 0 : hex_dot - 1);
  if (pid_dot == std::string_view::npos || pid_dot == 0 || hex_dot - pid_dot - 1 > 9 ||
      !all_of(stem.substr(pid_dot + 1, hex_dot - pid_dot - 1), digit)) {
    return {};
  }
  const std::size_t machine_dot = stem.rfind('.', pid_dot - 1);
  if (machine_dot != std::string_view::npos && machine_dot > 0) {
    const std::string_view machine = stem.substr(machine_dot + 1, pid_dot - machine_dot - 1);
    if (machine.size() > 9 && all_of(machine, plain) && machine[machine.size() - 9] == '-' &&
        all_of(machine.substr(machine.size() - 8), hex)) {
      return stem.substr(machine_dot + 1, hex_dot - machine_dot - 1);
    }
  }
  return stem.substr(pid_dot + 1, hex_dot - pid_dot - 1);
}

}  // namespace quorvane::derived_names
