// The board the line tests call on: configuration, node file, daily limits table and a door
// file for a remote caller on COM1, in a scratch directory.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/door_file.h"
#include "tests/support/caller_line.h"
#include "tests/support/scratch_board.h"
#include "tests/support/test_support.h"

namespace quorvane::e2e::line_testing {

constexpr const char* kWhen = "2026-12-22 10:30:00";
inline const std::string kIac = "\xFF";

// A small board in a scratch directory: configuration, node file, daily limits table and a
// door file for a remote caller on COM1.
struct LineBoard {
  testing::ScratchDir dir;
  std::vector<std::string> door;

  LineBoard() {
    mkdir(dir.file("HOST").c_str(), 0755);
    mkdir(dir.file("MSGS").c_str(), 0755);
    testing::write_bytes(dir.file("VORNAXIL.CFG"), "RATIO=3\r\nTYPE01=Member\r\n");
    testing::write_bytes(dir.file("HOST/SFNODE.DAT"), testing::node_file_bytes("MSGS/"));
    testing::write_bytes(dir.file("HOST/DAILYLMT.DAT"), "20,60,30,5,,,2000000,0,0,0,Y\r\n");
    // A local call's lines, made remote: 2400 bps on COM1 (19200 at the port), node 2.
    door = local_door_lines(dir.path() + "/HOST/", 4, "MARTA QUILL", "20");
    door[door_line_index(DoorLine::kConnectionSpeed)] = "2400";
    door[door_line_index(DoorLine::kPortSpeed)] = "19200";
    door[door_line_index(DoorLine::kConnectNode)] = "2";
  }
  void write_door() const {
    std::string text;
    for (const std::string& line : door) text += line + "\r\n";
    testing::write_bytes(dir.file("DOOR.SYS"), text);
  }
  DoorRun run(std::vector<std::string> env = {}) const {
    write_door();
    DoorRun run;
    run.dir = dir.path();
    run.env = std::move(env);
    run.when = kWhen;
    return run;
  }
  std::string member_file() const { return testing::read_bytes(dir.file("VORNAXIL.DAT")); }
};

}  // namespace quorvane::e2e::line_testing
