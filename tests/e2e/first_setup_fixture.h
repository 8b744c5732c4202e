// What the first-setup tests share: the built programs, a snapshot of a directory's files (what
// "nothing changed" is compared by), a data directory before its first rebuild, and a run.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/member_record.h"
#include "tests/support/scratch_board.h"
#include "tests/support/test_support.h"

namespace quorvane::e2e::setup_testing {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::ScratchDir;
using testing::write_bytes;

inline std::string program(const std::string& name) {
  return std::string(QUORVANE_BIN_DIR) + "/" + name;
}

// Every file under `dir` with its bytes: what "nothing changed" is compared by. A symbolic
// link is its target: what it points to (/etc/passwd, say) is no file of the board, and other
// tests may change it meanwhile.
inline std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(entry.path(), dir).string();
    if (entry.is_symlink())
      files[name] = "-> " + fs::read_symlink(entry.path()).string();
    else
      files[name] = entry.is_regular_file() ? read_bytes(entry.path().string()) : "<dir>";
  }
  return files;
}

// A host user record of SFUSERS.DAT: name length, name, level at 114.
inline std::string host_user(const std::string& name, int level) {
  std::string r(315, '\0');
  r[0] = static_cast<char>(name.size());
  r.replace(1, name.size(), name);
  r[114] = static_cast<char>(level);
  return r;
}

// A data directory as a sysop has it before the first rebuild: four members out of the host's
// order, a host user file, an old-member list.
struct DataDirectory {
  ScratchDir dir;
  DataDirectory() {
    std::string members;
    for (const char* name : {"DAN", "CAROL", "BOB", "ANN"})
      members += record_bytes(new_member_record(name, 10, 3));
    write_bytes(dir.file("VORNAXIL.DAT"), members);
    write_bytes(dir.file("SFUSERS.DAT"), host_user("ANN", 10) + host_user("BOB", 10) +
                                             host_user("CAROL", 10) + host_user("DAN", 10));
    write_bytes(dir.file("VORNAXIL.OLD"), "");
  }
};

struct Outcome {
  int status;
  std::string output;
};
inline Outcome run_in(const std::string& dir, std::vector<std::string> argv) {
  Outcome r;
  r.status = testing::run(dir, argv, {}, "", r.output);
  return r;
}

// --help and --version print and change nothing, in a data directory and elsewhere; any other

// Four 2.x records (81 bytes each): what a board upgrading from 2.x has until VXLIFT runs.
inline std::string old_member_file() {
  std::string file;
  for (const char* name : {"JO JOHN", "NEWBIE"}) {
    std::string r(81, ' ');
    r.replace(0, std::string(name).size(), name);
    r.replace(60, 2, "99");
    file += r;
  }
  return file + file;
}

}  // namespace quorvane::e2e::setup_testing
