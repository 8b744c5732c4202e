// Whole calls that set the day's limits: the local screen's summary, the host's daily limits
// table byte for byte in both layouts, the download bank over several calls, and the
// verification list.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/member_file.h"
#include "common/member_record.h"
#include "platform/files.h"
#include "tests/support/caller_line.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using e2e::CallerLine;
using e2e::DoorRun;
using e2e::LineKind;

using testing::read_bytes;
using testing::ScratchDir;
using testing::write_bytes;

// User numbers count one less than record numbers: the door file carries 2, while the member file
// is read and written at kUserNumber + 1, which is 3.
constexpr int kUserNumber = 2;  // record 3
// The name padded with spaces to 30 characters (8 + 22), the width at which VERIFY.LST shows it.
const std::string kName30 = "JOHN DOE" + std::string(22, ' ');
// faketime preloads its library ahead of the sanitizer runtime of a sanitized build.

struct LimitsBoard : ::testing::Test {
  ScratchDir dir;
  // Fifty empty lines that SetUp fills in. The test framework builds a new fixture for each test,
  // so a test may change door or member freely, but such changes do last from one call to the next
  // within the same test.
  std::vector<std::string> door = std::vector<std::string>(50);
  MemberRecord member = new_member_record("JOHN DOE", 20, 3);
  std::string screen;

  void SetUp() override {
    std::filesystem::create_directory(dir.file("host"));
    write_bytes(dir.file("VORNAXIL.CFG"),
                "RATIO=3\r\nVERIFIED=20\r\nVLIST=Y\r\nBKMAX=100\r\nTYPE01=Member\r\n");
    write_bytes(dir.file("host/SFNODE.DAT"), std::string(256, '\0'));
    // Status 1 counts as already verified, so the summary shows MEMBER and the verification list
    // stays out of the way. Tests about verification set it back to 0.
    member.verification_status = 1;
    door[0] = std::to_string(kUserNumber);
    door[1] = "JOHN DOE";
    door[4] = "0";  // a local call
    door[8] = dir.file("host") + "/";
    door[9] = "FALSE";
    // Level 20 selects the table row that begins with 20 and just meets VERIFIED=20. Tests that
    // lower it to 10 use the other row and fall below that level.
    door[10] = "20";
    // With RATIO=3 these defaults leave 3 * 10 - 25 = 5 files to download. Both kilobyte totals
    // are 0, so the ratio leaves no bytes at all.
    set_amounts("10", "25", "2", "0", "0", "0");
  }
  // Door lines 12, 13, 26, 28, 29, 30.
  void set_amounts(const char* up, const char* down, const char* files_today,
                   const char* bytes_today, const char* kb_up, const char* kb_down) {
    door[11] = up;
    door[12] = down;
    door[25] = files_today;
    door[27] = bytes_today;
    door[28] = kb_up;
    door[29] = kb_down;
  }
  void table(const std::string& bytes) { write_bytes(dir.file("host/DAILYLMT.DAT"), bytes); }
  std::string table_after() { return read_bytes(dir.file("host/DAILYLMT.DAT")); }

  // Both the door file and the member record are written afresh from the fixture before the run,
  // so whatever the previous call stored is lost unless the test first copies it back with
  // member_after(). The host's table is not rewritten and carries over between calls. The single
  // "\r" answers the closing prompt; the exit status is returned and the output lands in screen.
  int call(const std::string& day = "1994-03-10") {
    std::string text;
    for (const std::string& line : door) text += line + "\r\n";
    write_bytes(dir.file("SFDOORS.DAT"), text);
    MemberFile(dir.file("VORNAXIL.DAT")).write(kUserNumber + 1, member);
    return testing::run(dir.path(), {QUORVANE_BIN_DIR "/vornaxil", "SFDOORS.DAT"},
                        testing::faked_clock(day + " 12:00:00"), "\r", screen);
  }
  // A remote call in colour with a socket as the caller's line (descriptor 3); returns the
  // bytes the caller received. The caller answers the closing prompt.
  std::string remote_call(const std::string& day = "1994-03-10") {
    // These door lines stay changed after the call returns, so a later call() in the same test
    // would be remote as well.
    door[4] = "2400";
    door[5] = "1";
    door[9] = "TRUE";
    std::string text;
    for (const std::string& line : door) text += line + "\r\n";
    write_bytes(dir.file("SFDOORS.DAT"), text);
    MemberFile(dir.file("VORNAXIL.DAT")).write(kUserNumber + 1, member);

    CallerLine caller(LineKind::kSocket);
    DoorRun run;
    run.dir = dir.path();
    run.args = {"SFDOORS.DAT"};
    run.env = {"QUORVANE_LOCAL=none"};
    run.when = day + " 12:00:00";
    caller.start(run);
    caller.close_local_keyboard();
    // The key is sent only once the prompt has arrived, so it can't be taken by anything shown
    // earlier. If the prompt never comes, no key goes out and the wait below runs to its time
    // limit.
    if (caller.wait_for_bytes("< ENTER >", 10000)) caller.send_raw("\r");
    const bool ended = caller.wait_exit(10000);  // else the call hangs: the test fails
    std::string got = caller.received();
    if (!ended || caller.exit_status() != 0)
      got += "(exit status " + std::to_string(caller.exit_status()) + ")";
    return got;
  }
  std::vector<std::string> door_after() { return split_lines(read_bytes(dir.file("SFDOORS.DAT"))); }
  MemberRecord member_after() { return MemberFile(dir.file("VORNAXIL.DAT")).read(kUserNumber + 1); }
  // The screen from the expire line up to the closing notice.
  std::string summary() {
    std::size_t from = screen.find("Expire Date --=> ");
    std::size_t to = screen.find("If you feel any information");
    // Returning the whole screen makes the failed comparison in the test print what the program
    // showed instead.
    if (from == std::string::npos || to == std::string::npos) return "(no summary) " + screen;
    return screen.substr(from, to - from);
  }
  bool shows(const std::string& text) { return screen.find(text) != std::string::npos; }
};

// The files left are 3 * 10 - 25 = 5, and the row gets that plus the 2 already used today, so 20
// becomes " 7". No bytes are left, so the byte limit becomes 0 and the Y near the end turns to N.
// The rows of other levels keep their values but lose leading spaces and a trailing comma, and
// letters go to upper case.
TEST_F(LimitsBoard, PositionalTableLoweredAndOtherLevelsNormalised) {
  table(
      "   10,60,30,3,,,1000000,0,0,0,y,0\r\n"
      "20,60,30,20,,,2000000,0,0,0,Y,0\r\n"
      "  1,a,b,c,\r\n");
  ASSERT_EQ(call(), 0) << screen;
  EXPECT_EQ(summary(),
            "Expire Date --=> Indefinite\r\n"
            "Your Ratio ---=> 3 To 1\r\n"
            "User Status --=> MEMBER\r\n"
            "Daily files --=> 20\r\n"
            "Files Used ---=> 2\r\n"
            "Files Avail --=> 5 < Limit Adjusted DOWN Because Of Ratio >\r\n"
            "Daily Bytes --=> 2,000,000\r\n"
            "Bytes Used ---=> 0\r\n"
            "Bytes Avail --=> 0 < Limit Adjusted DOWN Because Of Ratio >\r\n");
  EXPECT_EQ(table_after(),
            "10,60,30,3,,,1000000,0,0,0,Y,0\r\n"
            "20,60,30, 7,,,0,0,0,0,N,0\r\n"
            "1,A,B,C\r\n");
}

// The byte side works in kilobytes: 3 * 1000 - 2500 = 500 are left, and with the 500 used today
// the row gets KB=1000. Files come to 5 + 2 = 7 as in the positional layout. Keywords the limits
// don't concern (VWR, VER, XYZ) must come through unchanged.
TEST_F(LimitsBoard, KeywordTableLoweredInKilobytes) {
  table(
      "MPC\r\n"
      "  10,dlpd=3,kb=1000\r\n"
      "20,DLPD=20,KB=2000,VWR=3,VER=1,XYZ=5\r\n");
  set_amounts("10", "25", "2", "500000", "1000", "2500");
  ASSERT_EQ(call(), 0) << screen;
  EXPECT_TRUE(
      shows("Daily Bytes --=> 2,000,000\r\n"
            "Bytes Used ---=> 500,000\r\n"
            "Bytes Avail --=> 500,000 < Limit Adjusted DOWN Because Of Ratio >\r\n"))
      << screen;
  EXPECT_EQ(table_after(),
            "MPC\r\n"
            "10,DLPD=3,KB=1000\r\n"
            "20,DLPD=7,KB=1000,VWR=3,VER=1,XYZ=5\r\n");
}

TEST_F(LimitsBoard, ExtraCreditAndFreeAreaTokensReachTheTable) {
  write_bytes(dir.file("VORNAXIL.CFG"), "RATIO=1\r\nFCEED=Y\r\nBCEED=Y\r\nFAREA=Y\r\n");
  member.ratio = 1;
  table("MPC\r\n20,DLPD=20,KB=2000\r\n");
  // Nothing uploaded against 5 files and 5 KB downloaded puts both balances below zero. With free
  // areas on, the table then gets 1 for each limit rather than 0 or a negative number.
  set_amounts("0", "5", "0", "0", "0", "5");
  ASSERT_EQ(call(), 0) << screen;
  EXPECT_TRUE(
      shows("Files Avail --=>  < Download From Free Areas ONLY >\r\n"
            "Files Extra --=> 0\r\n"))
      << screen;
  EXPECT_TRUE(
      shows("Bytes Avail --=>  < Download From Free Areas ONLY >\r\n"
            "Bytes Extra --=> 0\r\n"))
      << screen;
  EXPECT_EQ(table_after(), "MPC\r\n20,DLPD=1,KB=1\r\n");
}

// The bank ends at a fixed download total: 12000 KB at the first call plus a bank of 5000 gives
// the mark 17000. Later calls measure what is left as the mark minus the current total, so the
// ratio plays no part.
TEST_F(LimitsBoard, DownloadBankOverThreeCalls) {
  table("10,60,30,20,,,2000000,0,0,0,Y,0\r\n");
  member.account_mode = "Y";
  member.bank_size = 5000;
  member.verification_status = 0;
  door[10] = "10";  // below VERIFIED, yet a bank account is never listed

  set_amounts("10", "25", "0", "0", "0", "12000");
  ASSERT_EQ(call(), 0) << screen;
  EXPECT_EQ(summary(),
            "Expire Date --=> Indefinite\r\n"
            "Bytes Used ---=> 0\r\n"
            "Bytes Left ---=> 5,000,000\r\n");
  // The mark and mode set by this call must be carried into the next one, since call() writes
  // member over the stored record.
  member = member_after();
  EXPECT_EQ(member.bank_end_mark, 17000);
  EXPECT_EQ(member.account_mode, "Y");
  EXPECT_EQ(door_after()[26], " 5000000");
  EXPECT_EQ(table_after(), "10,60,30,20,,, 5100000,0,0,0,Y,0\r\n");

  set_amounts("10", "25", "1", "1000000", "0", "15000");
  ASSERT_EQ(call(), 0) << screen;
  EXPECT_EQ(summary(),
            "Expire Date --=> Indefinite\r\n"
            "Bytes Used ---=> 3,000,000\r\n"
            "Bytes Left ---=> 2,000,000\r\n");
  member = member_after();
  EXPECT_EQ(door_after()[26], " 3000000");
  EXPECT_EQ(table_after(), "10,60,30,20,,, 3100000,0,0,0,Y,0\r\n");

  // The total has reached the mark, so nothing is left. The table gets a plain 0 without the extra
  // 100,000, and the mode turns from Y to R.
  set_amounts("10", "25", "0", "0", "0", "17000");
  ASSERT_EQ(call(), 0) << screen;
  EXPECT_EQ(summary(),
            "Expire Date --=> Indefinite\r\n"
            "Bytes Used ---=> 5,000,000\r\n"
            "Bytes Left ---=> 0 Download KByte Limit Reached \r\n");
  EXPECT_EQ(member_after().account_mode, "R");
  EXPECT_EQ(member_after().verification_status, 0);
  EXPECT_EQ(door_after()[26], " 0");
  EXPECT_EQ(table_after(), "10,60,30,20,,, 0,0,0,0,Y,0\r\n");
  EXPECT_FALSE(testing::exists(dir.file("VERIFY.LST")));
}

TEST_F(LimitsBoard, VerificationListGrowsEveryCallUntilTheLevelIsReached) {
  table("10,60,30,20,,,2000000\r\n20,60,30,20,,,2000000\r\n");
  member.verification_status = 0;
  door[10] = "10";
  // One line is added per call, so two calls on the same day leave two identical lines; duplicates
  // are expected.
  const std::string awaiting = "[ ] " + kName30 + " Needs To be verified as of 03-10-1994\r\n";
  const std::string please = "        Please Verify This User With Vornaxil\r\n";

  ASSERT_EQ(call(), 0) << screen;
  EXPECT_TRUE(shows("User Status --=> Awaiting Verification\r\n")) << screen;
  ASSERT_EQ(call(), 0) << screen;
  EXPECT_EQ(read_bytes(dir.file("VERIFY.LST")), awaiting + awaiting);
  EXPECT_NE(read_bytes(dir.file("host/CALLERS.TMP")).find(please + please), std::string::npos);
  EXPECT_EQ(member_after().verification_status, 0);

  // The call that finds the level reached still adds its own waiting line, dated the 11th, before
  // the line that reports the verification. Only this call changes the stored status to 1.
  door[10] = "20";
  ASSERT_EQ(call("1994-03-11"), 0) << screen;
  EXPECT_TRUE(shows("User Status --=> MEMBER\r\n")) << screen;
  EXPECT_EQ(read_bytes(dir.file("VERIFY.LST")),
            awaiting + awaiting + "[ ] " + kName30 + " Needs To be verified as of 03-11-1994\r\n" +
                kName30 + "         User Automatically Verified with Vornaxil\r\n");
  EXPECT_EQ(member_after().verification_status, 1);
}

// The caller's level is 20 but the only row is for 10. The limits are shown blank and the call
// still ends with status 0; the row is tidied, losing its leading spaces and last comma, but its
// limits are not lowered.
TEST_F(LimitsBoard, LevelNotInTheTable) {
  table("  10,60,30,3,,,1000000,\r\n");
  ASSERT_EQ(call(), 0) << screen;
  EXPECT_TRUE(shows("LEVEL NOT FOUND IN Dailylmt.dat\r\n")) << screen;
  EXPECT_TRUE(shows("Daily files --=> \r\n")) << screen;
  EXPECT_EQ(table_after(), "10,60,30,3,,,1000000\r\n");
}

TEST_F(LimitsBoard, MissingTableIsNotCreatedAndTheCallGoesOn) {
  ASSERT_EQ(call(), 0) << screen;
  EXPECT_TRUE(shows("DAILYLMT.DAT not found")) << screen;
  EXPECT_TRUE(shows("Bytes Avail --=> ")) << screen;
  EXPECT_TRUE(shows("If you feel any information is incorrect please notify the Sysop!")) << screen;
  EXPECT_FALSE(testing::exists(dir.file("host/DAILYLMT.DAT")));
}

// What the caller's terminal receives: each label and value in its style.
const std::string kWhite = "\x1b[1;37;40m";
const std::string kYellow = "\x1b[1;33;40m";
const std::string kRed = "\x1b[0;31;40m";
const std::string kWhiteOnRed = "\x1b[1;37;41m";
const std::string kWhiteOnBlue = "\x1b[1;37;44m";
const std::string kReset = "\x1b[0m";
// Line ends on the caller's line are LF CR, the reverse of the CR LF on the local screen.
const std::string kEnd = "\n\r";
// Each label and value is sent with its own colour and its own reset, so no colour carries over
// into the next piece or the line end.
std::string piece(const std::string& colour, const std::string& text) {
  return colour + text + kReset;
}

TEST_F(LimitsBoard, CallerSeesTheRatioSummaryInColour) {
  table("20,60,30,20,,,2000000,0,0,0,Y,0\r\n");
  write_bytes(dir.file("VORNAXIL.CFG"), "RATIO=3\r\nFCEED=Y\r\nTYPE01=Member\r\n");
  // Files: 3 * 10 - 4 = 26 extra, and as FCEED=Y lets credit go beyond the daily 20, 46 are
  // available. Bytes have no such setting here, so 3 * 10 - 0 = 30 KB lowers the limit to 30,000.
  set_amounts("10", "4", "0", "0", "10", "0");
  const std::string got = remote_call();
  const std::string expected =
      piece(kWhite, "Your Ratio ---=> ") + piece(kYellow, "3 To 1") + kEnd +
      piece(kWhite, "User Status --=> ") + piece(kYellow, "MEMBER") + kEnd +
      piece(kWhite, "Daily files --=> ") + piece(kYellow, "20") + kEnd +
      piece(kWhite, "Files Used ---=> ") + piece(kYellow, "0") + kEnd +
      piece(kWhiteOnRed, "Files Avail --=> ") + piece(kYellow, "46") + piece(kWhite, " < Today >") +
      kEnd + piece(kWhiteOnBlue, "Files Extra --=> ") + piece(kYellow, "26") + kEnd +
      piece(kWhite, "Daily Bytes --=> ") + piece(kYellow, "2,000,000") + kEnd +
      piece(kWhite, "Bytes Used ---=> ") + piece(kYellow, "0") + kEnd +
      piece(kWhiteOnRed, "Bytes Avail --=> ") + piece(kYellow, "30,000") +
      piece(kRed, " < Limit Adjusted DOWN Because Of Ratio >") + kEnd;
  EXPECT_NE(got.find(expected), std::string::npos) << got;
  EXPECT_EQ(table_after(), "20,60,30, 46,,,30000,0,0,0,N,0\r\n");
}

TEST_F(LimitsBoard, CallerSeesTheUsedUpBankInColour) {
  table("20,60,30,20,,,2000000,0,0,0,Y,0\r\n");
  member.account_mode = "Y";
  member.bank_size = 5000;
  // Setting the mark directly to the current download total gives a used-up bank in one call,
  // without the earlier calls that would build it.
  member.bank_end_mark = 17000;
  set_amounts("10", "25", "0", "0", "0", "17000");
  const std::string got = remote_call();
  const std::string expected = piece(kWhiteOnRed, "Bytes Used ---=> ") +
                               piece(kWhiteOnBlue, "5,000,000") + kEnd +
                               piece(kWhiteOnRed, "Bytes Left ---=> ") + piece(kWhiteOnBlue, "0") +
                               piece(kRed, " Download KByte Limit Reached ") + kEnd;
  EXPECT_NE(got.find(expected), std::string::npos) << got;
  // A bank account gets the bank summary in place of the ratio summary, not in addition to it.
  EXPECT_EQ(got.find("Your Ratio"), std::string::npos);
  EXPECT_EQ(member_after().account_mode, "R");
}

}  // namespace
}  // namespace quorvane
