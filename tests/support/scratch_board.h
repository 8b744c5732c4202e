// A board in a scratch directory for end-to-end calls: the data directory (the call's current
// directory) with VORNAXIL.CFG, a host directory HOST/ with SFNODE.DAT (notice directory
// MSGS/ in the data directory, named relatively) and DAILYLMT.DAT, door files as hosts write them,
// and a run of build/bin/vornaxil under faketime that returns the exit status and the local screen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/member_record.h"
#include "tests/support/test_support.h"

namespace quorvane::e2e {

// The 32 lines of a local call's door file for `name` with user number `user` (record
// user + 1) at `level`; line 9 is `host_dir`, line 10 FALSE (no colour). Change lines with
// lines[n - 1] before writing.
std::vector<std::string> local_door_lines(const std::string& host_dir, long long user,
                                          const std::string& name, const std::string& level);

struct CallOptions {
  std::string when = "2026-12-22 10:30:00";  // the date and time faketime gives the call
  bool freeze = false;           // the clock stands still at `when` (else it runs on from there)
  std::vector<std::string> env;  // "NAME=value" additions
  std::string keys;              // the local keyboard's bytes, then end of file
  std::vector<std::string> args = {"DOOR.SYS"};  // the command line after the program name

  CallOptions& at(std::string time, bool frozen = false) {
    when = std::move(time);
    freeze = frozen;
    return *this;
  }
  CallOptions& keyboard(std::string bytes) {
    keys = std::move(bytes);
    return *this;
  }
  CallOptions& command(std::vector<std::string> tail) {
    args = std::move(tail);
    return *this;
  }
  CallOptions& with_env(std::string setting) {
    env.push_back(std::move(setting));
    return *this;
  }
};

struct CallResult {
  int status = -1;
  std::string screen;  // standard output and standard error
};

class Board {
 public:
  Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  const std::string& dir() const { return scratch_.path(); }
  std::string path(const std::string& name) const { return scratch_.file(name); }
  std::string host_dir() const { return path("HOST") + "/"; }

  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;  // "" when missing
  bool exists(const std::string& name) const;

  // Writes lines each ended by CR LF (the door file, by default DOOR.SYS in the data dir).
  void write_lines(const std::string& name, const std::vector<std::string>& lines) const;
  void write_door_file(const std::vector<std::string>& lines,
                       const std::string& name = "DOOR.SYS") const {
    write_lines(name, lines);
  }
  // The door lines of a local call in this board (see local_door_lines).
  std::vector<std::string> door_lines(long long user, const std::string& name,
                                      const std::string& level = "20") const {
    return local_door_lines(host_dir(), user, name, level);
  }

  // The member file: records 1.. as given, or read back.
  void write_members(const std::vector<MemberRecord>& records) const;
  MemberRecord member(std::uint64_t n) const;
  std::uint64_t member_count() const;  // whole records

  // Runs vornaxil in the data directory.
  CallResult call(const CallOptions& options = {}) const;

  static std::string vornaxil();  // the built program's path

 private:
  testing::ScratchDir scratch_;
};

// Record n of a member file's bytes; a record past the end reads as zero bytes.
MemberRecord member_of(const std::string& member_file, std::uint64_t n);

// The 82 bytes of a record, for byte-for-byte comparisons.
std::string record_bytes(const MemberRecord& r);

}  // namespace quorvane::e2e
