// REBUILD while a call is in progress: a member whose record the call created past the
// host file copy's last user ends up in exactly one place, the member file or the old-member
// list, and REBUILD's screen says what it waited for.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "common/member_record.h"
#include "common/old_member_list.h"
#include "common/text.h"
#include "platform/files.h"
#include "platform/lock.h"
#include "tests/support/scratch_board.h"
#include "tests/support/terminal_run.h"
#include "tests/support/test_support.h"

namespace quorvane::e2e {
namespace {

std::string host_record(const std::string& name, int level) {
  std::string r(315, '\0');
  r[0] = static_cast<char>(name.size());
  r.replace(1, name.size(), name);
  r[114] = static_cast<char>(level);
  return r;
}

int places_of(const Board& board, const std::string& name) {
  int places = 0;
  for (std::uint64_t n = 1; n <= board.member_count(); ++n) {
    const MemberRecord r = board.member(n);
    places += r.holds_member() && trim_right(r.name) == name;
  }
  for (const std::string& line : split_lines(board.read("VORNAXIL.OLD")))
    places += old_member_name(trim_left(line)) == name;
  return places;
}

TEST(RebuildWithACall, ANewMemberSpanningTheRunStandsInOnePlace) {
  Board board;
  // The sysop copied the host's users before CAROL joined; CAROL is user 2, record 3.
  board.write("SFUSERS.DAT", host_record("ANN", 10) + host_record("BOB", 20));
  board.write_members({new_member_record("ANN", 10, 3), new_member_record("BOB", 20, 3)});
  board.write_door_file(board.door_lines(2, "CAROL"));

  // The call is held between its lookup and its write-back: its daily limits wait.
  std::optional<FileLock> limits(std::in_place, board.host_dir() + "DAILYLMT.DAT");
  CallResult call;
  std::thread caller([&] { call = board.call(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (board.member_count() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(board.member_count(), 3u) << "the call did not create CAROL's record";

  // REBUILD runs meanwhile; the call goes on 1.5 s into the run.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    limits.reset();
  });
  const TerminalRun run = run_on_terminal(board.dir(), {testing::program_path("rebuild")},
                                          testing::faked_clock("2026-03-04 05:06:07", true));
  release.join();
  caller.join();
  EXPECT_EQ(run.status, 0) << run.bytes;
  EXPECT_EQ(call.status, 0) << call.screen;
  EXPECT_NE(run.bytes.find("Waiting for the calls in progress to end"), std::string::npos);
  EXPECT_EQ(places_of(board, "CAROL"), 1);
  EXPECT_EQ(places_of(board, "ANN"), 1);
  EXPECT_EQ(places_of(board, "BOB"), 1);
}

}  // namespace
}  // namespace quorvane::e2e
