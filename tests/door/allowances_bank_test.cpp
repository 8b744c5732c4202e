#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "door/allowances.h"
#include "door/call_state.h"
#include "door/serial/line.h"
#include "door/serial/serial_driver.h"
#include "door/terminal/terminal.h"
#include "tests/door/allowances_fixture.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using allowance_testing::AllowanceFixture;
using testing::InDirectory;
using testing::ScratchDir;

// ---- Download-bank branch ----

struct BankCase {
  const char* name;
  const char* mode;
  double end_mark;
  double bank_size;
  const char* total_down;  // door line 30, kilobytes
  const char* today;       // door line 28, bytes
  double bkmax;
  double end_mark_out;
  const char* mode_out;
  const char* line27;
  const char* bytes_limit;
  const char* screen;
};
// ctest shows the case by its name, not as a byte dump.
void PrintTo(const BankCase& c, std::ostream* os) { *os << c.name; }

class BankBranch : public AllowanceFixture, public ::testing::WithParamInterface<BankCase> {};

TEST_P(BankBranch, SetsTheAllowanceAndShowsTheBank) {
  const BankCase& c = GetParam();
  state.member.account_mode = c.mode;
  state.member.bank_end_mark = c.end_mark;
  state.member.bank_size = c.bank_size;
  state.member.verification_status = 0;
  state.config.bkmax = c.bkmax;
  state.config.vlist = "Y";
  door({{28, c.today}, {30, c.total_down}});
  limits("20", "2000000");
  state.limits.level_fields = {"20", "2", "3", "20", "5", "6", "2000000", "8", "9", "10", "Y"};
  ratio_and_allowances(state);
  EXPECT_EQ(state.member.bank_end_mark, c.end_mark_out);
  EXPECT_EQ(state.member.account_mode, c.mode_out);
  EXPECT_EQ(state.door.line(DoorLine::kBankAllowance), c.line27);
  EXPECT_EQ(state.limits.bytes_per_day, c.bytes_limit);
  EXPECT_EQ(transcript, c.screen);
  // No ratio line, no verification, no file sums.
  EXPECT_EQ(state.limits.files_per_day, "20");
  EXPECT_EQ(state.limits.level_fields[10], "Y");
  EXPECT_EQ(state.member.verification_status, 0);
  EXPECT_FALSE(testing::exists(dir.file("VERIFY.LST")));
  EXPECT_FALSE(testing::exists(dir.file("CALLERS.TMP")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BankBranch,
    ::testing::Values(
        BankCase{"FirstCallSetsEndMark", "Y", 0, 5000, "12000", "0", 100, 17000, "Y", " 5000000",
                 " 5100000", "Bytes Used ---=> 0\nBytes Left ---=> 5,000,000\n"},
        BankCase{"SecondCall", "Y", 17000, 5000, "15000", "1000000", 100, 17000, "Y", " 3000000",
                 " 3100000", "Bytes Used ---=> 3,000,000\nBytes Left ---=> 2,000,000\n"},
        BankCase{"UsedUp", "Y", 17000, 5000, "17000", "0", 100, 17000, "R", " 0", " 0",
                 "Bytes Used ---=> 5,000,000\n"
                 "Bytes Left ---=> 0 Download KByte Limit Reached \n"},
        BankCase{"PastTheEnd", "Y", 17000, 5000, "18000", "0", 0, 17000, "R", " 0", " 0",
                 "Bytes Used ---=> 6,000,000\n"
                 "Bytes Left ---=> 0 Download KByte Limit Reached \n"},
        BankCase{"UsedUpStaysUsedUp", "R", 17000, 5000, "16000", "0", 0, 17000, "R", " 1000000",
                 " 1000000",
                 "Bytes Used ---=> 4,000,000\n"
                 "Bytes Left ---=> 1,000,000 Download KByte Limit Reached \n"},
        BankCase{"SinglePrecisionKilobyteFactor", "Y", 50000, 20000, "40000", "21053999", 0, 50000,
                 "Y", " 31054000", " 31054000",
                 "Bytes Used ---=> 10,000,000\nBytes Left ---=> 10,000,000\n"}),
    [](const ::testing::TestParamInfo<BankCase>& info) { return std::string(info.param.name); });

// ---- What the caller's terminal receives, colours included ----

constexpr const char* kWhite = "\x1b[1;37;40m";
constexpr const char* kYellow = "\x1b[1;33;40m";
constexpr const char* kRed = "\x1b[0;31;40m";
constexpr const char* kWhiteOnRed = "\x1b[1;37;41m";
constexpr const char* kWhiteOnBlue = "\x1b[1;37;44m";
constexpr const char* kReset = "\x1b[0m";

std::string piece(const char* colour, const std::string& text) { return colour + text + kReset; }

struct CallerColours : AllowanceFixture {
  int caller = -1;
  int door_side = -1;
  SerialDriver driver;
  Terminal remote{nullptr, &driver, &transcript};

  void SetUp() override {
    AllowanceFixture::SetUp();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    door_side = sv[0];
    caller = sv[1];
    driver.open_on(make_fd_line(door_side, door_side, false, false), 1, 0, 8, 0, 0, 0);
    remote.build_colour_sequences();
    state.terminal = &remote;
  }
  void TearDown() override {
    driver.close();
    close(caller);
    close(door_side);
  }
  std::string received() {
    remote.flush();  // the screen update leaves whole
    std::string got;
    char buf[4096];
    for (;;) {
      pollfd p{caller, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) break;
      ssize_t n = read(caller, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
};

TEST_F(CallerColours, RatioBranchLabelsValuesAndNotes) {
  door({{12, "10"}, {13, "4"}, {26, "0"}, {28, "0"}, {29, "10"}, {30, "0"}});
  limits("20", "2000000");
  state.config.fceed = "Y";
  ratio_and_allowances(state);
  const std::string end = "\n\r";
  EXPECT_EQ(received(), piece(kWhite, "Your Ratio ---=> ") + piece(kYellow, "3 To 1") + end +
                            piece(kWhite, "User Status --=> ") + piece(kYellow, "MEMBER") + end +
                            piece(kWhite, "Daily files --=> ") + piece(kYellow, "20") + end +
                            piece(kWhite, "Files Used ---=> ") + piece(kYellow, "0") + end +
                            piece(kWhiteOnRed, "Files Avail --=> ") + piece(kYellow, "46") +
                            piece(kWhite, " < Today >") + end +
                            piece(kWhiteOnBlue, "Files Extra --=> ") + piece(kYellow, "26") + end +
                            piece(kWhite, "Daily Bytes --=> ") + piece(kYellow, "2,000,000") + end +
                            piece(kWhite, "Bytes Used ---=> ") + piece(kYellow, "0") + end +
                            piece(kWhiteOnRed, "Bytes Avail --=> ") + piece(kYellow, "30,000") +
                            piece(kRed, " < Limit Adjusted DOWN Because Of Ratio >") + end);
}

TEST_F(CallerColours, BankLinesAndLimitReached) {
  state.member.account_mode = "Y";
  state.member.bank_size = 5000;
  state.member.bank_end_mark = 17000;
  door({{28, "0"}, {30, "17000"}});
  ratio_and_allowances(state);
  const std::string end = "\n\r";
  EXPECT_EQ(received(), piece(kWhiteOnRed, "Bytes Used ---=> ") + piece(kWhiteOnBlue, "5,000,000") +
                            end + piece(kWhiteOnRed, "Bytes Left ---=> ") +
                            piece(kWhiteOnBlue, "0") +
                            piece(kRed, " Download KByte Limit Reached ") + end);
}

}  // namespace
}  // namespace quorvane
