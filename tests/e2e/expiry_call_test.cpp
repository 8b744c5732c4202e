// Whole calls on a small board whose members expire, are warned or lose upload credit:
// the rewritten door file, the member record, the notice files byte for byte, the caller
// log, the removal list and the local screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/member_file.h"
#include "common/member_record.h"
#include "platform/files.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::read_bytes;
using testing::ScratchDir;
using testing::write_bytes;

// A test sets fields of `member` and lines of `door`, then call() writes both to disk, runs the
// program under a faked clock and leaves the screen text in `screen`. The accessors read the files
// again afterwards, so they show what the program wrote and not the fixture's own values. Because
// call() writes the door file and the record afresh, a second call in one test starts from the
// same member, while notices and the caller log carry over. The block functions build the expected
// notices byte for byte.
const std::string kBanners = "-=> NOTICE <=- -=> NOTICE <=- -=> NOTICE <=- -=> NOTICE <=- ";
constexpr int kUserNumber = 2;  // record 3

// Frames the lines of one notice with the opening bytes, banners, greeting, signature and closing
// bytes that the built-in notices share. The lines in `own` are passed without line endings, as CR
// LF is added here. The signature is the SFIRST name from SetUp in upper case.
std::string builtin_block(const std::vector<std::string>& own) {
  std::string block = std::string("\x02\x03\r\n") + " \x02\x03\x07\r\n" + kBanners +
                      "\r\n \r\n \r\n \r\n" + " Hello \x04,\r\n";
  for (const std::string& line : own) block += line + "\r\n";
  block += "                          JOHN SYSOP\r\n \r\n \r\n " + kBanners + "\r\n \r\n" +
           "\x07\x07\x07\r\n\x05\x10\r\n";
  return block;
}

std::string expired_block() {
  return builtin_block({"  This is your official notification that your security",
                        "  level on the BBS has now been changed!",
                        "  If you believe you received this automated message in",
                        "  error please notify me Immediately so that I have time",
                        "  to check into this further.", "  Thank you for your time,"});
}

// `days` goes into the text as it stands, so "5" gives "in just 5 days!".
std::string daywarn_block(const std::string& days) {
  return builtin_block({"  This is a friendly reminder that your present security",
                        "  level is due to be changed in just " + days + " days!",
                        "  If you believe you received this automated message in",
                        "  error please notify me Immediately so that I have time",
                        "  to check into this further.", "  Thank you for your time,"});
}

// `bytes` is the figure as printed, with its commas: 750 thousand is passed as "750,000". The file
// count appears twice in the notice.
std::string removal_block(const std::string& files, const std::string& bytes) {
  return builtin_block({"  During a recent examination of uploaded files it was noted",
                        "  that you uploaded " + files + " files that did NOT meet",
                        "  the standards of this BBS. This message is notification",
                        "  that " + files + " files, totalling " + bytes + " bytes",
                        "  have been removed from your upload credit!",
                        "  Thank you for helping this BBS maintain a Quality File Base!"});
}

// A board in a scratch directory: the data directory is the current directory of the call,
// the host directory beside it, the notice directory MSGS/ inside it.
struct ExpiryCall : ::testing::Test {
  ScratchDir dir;
  std::vector<std::string> door = std::vector<std::string>(50);
  MemberRecord member = new_member_record("JOHN DOE", 10, 3);
  std::string screen;

  void SetUp() override {
    std::filesystem::create_directory(dir.file("host"));
    std::filesystem::create_directory(dir.file("MSGS"));
    // DAYWARN=7 is the warning window in days: the tests below warn at 5, 3 and 1 days left and
    // stay silent at 8.
    write_bytes(dir.file("VORNAXIL.CFG"), "RATIO=3\r\nDAYWARN=7\r\nSFIRST=John Sysop\r\n");
    write_bytes(dir.file("host/SFNODE.DAT"), testing::node_file_bytes("MSGS/"));
    // The rows begin with 10 and 20, the level members start at and the level an expiry moves them
    // to.
    write_bytes(dir.file("host/DAILYLMT.DAT"),
                "10,0,0,20,0,0,5000000,0,0,0,Y\r\n20,0,0,40,0,0,9000000,0,0,0,Y\r\n");
    door[0] = std::to_string(kUserNumber);
    door[1] = "JOHN DOE";
    door[4] = "0";  // a local call
    door[8] = dir.file("host") + "/";
    door[9] = "FALSE";
    door[10] = "10";
    door[11] = "7";
    door[12] = "8";
    door[23] = "1";
    door[28] = "1234";
    door[29] = "2000";
    door[30] = "555-1234";
    door[31] = "SPRINGFIELD";
  }

  // Runs one call on the given day and returns the exit status.
  int call(const std::string& day) {
    std::string text;
    for (const std::string& line : door) text += line + "\r\n";
    write_bytes(dir.file("SFDOORS.DAT"), text);
    // User numbers count from zero and records from one, so user 2 is stored in record 3. The
    // write replaces whatever an earlier call left there, including a cleared expiry date.
    MemberFile(dir.file("VORNAXIL.DAT")).write(kUserNumber + 1, member);
    // The carriage return answers the closing prompt.
    return testing::run(dir.path(), {QUORVANE_BIN_DIR "/vornaxil", "SFDOORS.DAT"},
                        testing::faked_clock(day + " 12:00:00"), "\r", screen);
  }
  std::vector<std::string> door_after() { return split_lines(read_bytes(dir.file("SFDOORS.DAT"))); }
  MemberRecord member_after() { return MemberFile(dir.file("VORNAXIL.DAT")).read(kUserNumber + 1); }
  std::string log() { return read_bytes(dir.file("host/CALLERS.TMP")); }
  // The notice file is named after the record number, not the user number: MSGS/3.BBS for user 2,
  // or MSGS/3.CLR for a colour caller.
  std::string notice(const std::string& ext = "BBS") {
    return read_bytes(dir.file("MSGS/" + std::to_string(kUserNumber + 1) + "." + ext));
  }
};

TEST_F(ExpiryCall, ExpiredMemberIsChangedNotifiedAndLogged) {
  // One day before the call. The two expiry fields carry an offset of 90000000, so 90000020 stands
  // for level 20 and 90000001 for verification status 1.
  member.expire_date = 19940309;
  member.expiry_level = 90000020;
  member.expiry_status = 90000001;
  member.ratio = 999;
  // Gives level 20 the ratio 5, which replaces the 999 in the record once the level has changed.
  write_bytes(dir.file("VORNAXIL.DFT"), "20,5\r\n");
  ASSERT_EQ(call("1994-03-10"), 0) << screen;

  EXPECT_NE(screen.find("Expire Date --=> TODAY"), std::string::npos) << screen;
  const std::vector<std::string> lines = door_after();
  ASSERT_GE(lines.size(), 50u);
  // A level the program has changed is written with a leading blank; one it leaves alone keeps the
  // host's text, as the "10" in the warning test shows.
  EXPECT_EQ(lines[10], " 20");
  // The four counters stood at 7, 8, 1234 and 2000 before the call. The loop uses door line
  // numbers, hence the subtraction.
  for (int line : {12, 13, 29, 30}) EXPECT_EQ(lines[line - 1], "1") << "door line " << line;
  const MemberRecord after = member_after();
  EXPECT_EQ(after.expire_date, 0);
  EXPECT_EQ(after.security_level, 20);
  EXPECT_EQ(after.verification_status, 1);
  EXPECT_EQ(after.ratio, 5);
  EXPECT_NE(log().find("        User Level Changed From 10 to 20\r\n"), std::string::npos) << log();
  EXPECT_EQ(notice(), expired_block());
  // The test wrote no such template; the call creates the file and uses the built-in text for the
  // notice.
  EXPECT_TRUE(testing::exists(dir.file("EXPIRED.BBS")));
}

TEST_F(ExpiryCall, MemberInsideTheWindowIsWarnedEveryCall) {
  member.expire_date = 19940315;
  ASSERT_EQ(call("1994-03-10"), 0) << screen;
  EXPECT_NE(screen.find("Expire Date --=> 03-15-1994 < 5 days left >"), std::string::npos)
      << screen;
  // With no text in the template the built-in reminder is used, which the next check compares in
  // full.
  EXPECT_EQ(read_bytes(dir.file("DAYWARN.BBS")), "");
  EXPECT_EQ(notice(), daywarn_block("5"));
  EXPECT_EQ(door_after()[10], "10");
  EXPECT_EQ(member_after().expire_date, 19940315);

  // Two days later the same date is 3 days away. The new block is added after the first, as the
  // notice file is not emptied between calls.
  ASSERT_EQ(call("1994-03-12"), 0) << screen;
  EXPECT_EQ(notice(), daywarn_block("5") + daywarn_block("3"));
  const std::string text = log();
  const std::size_t first = text.find("        User Notified of 5 Days Until Level Change\r\n");
  ASSERT_NE(first, std::string::npos) << text;
  // Searching from the first entry onwards proves the order of the two as well as their presence.
  EXPECT_NE(text.find("        User Notified of 3 Days Until Level Change\r\n", first),
            std::string::npos)
      << text;
}

TEST_F(ExpiryCall, MemberOutsideTheWindowIsNotWarned) {
  // Eight days away, one more than the window. The screen still shows the countdown, but there is
  // no notice and no log entry.
  member.expire_date = 19940318;
  ASSERT_EQ(call("1994-03-10"), 0) << screen;
  EXPECT_NE(screen.find("Expire Date --=> 03-18-1994 < 8 days left >"), std::string::npos)
      << screen;
  EXPECT_EQ(notice(), "");
  EXPECT_EQ(log().find("User Notified"), std::string::npos);
}

TEST_F(ExpiryCall, ColourCallerGetsTheColourTemplate) {
  door[9] = "TRUE";
  member.expire_date = 19940311;
  write_bytes(dir.file("DAYWARN.CLR"), "\x1b[1;33mOne more day\x1b[0m\r\nat this level.\r\n");
  ASSERT_EQ(call("1994-03-10"), 0) << screen;
  // A template's own text replaces the whole built-in body, banners and signature included; only
  // the opening and closing control lines are put around it.
  EXPECT_EQ(notice("CLR"),
            "\x02\x03\r\n\x1b[1;33mOne more day\x1b[0m\r\nat this level.\r\n\x05\x10\r\n");
  EXPECT_EQ(notice("BBS"), "");
}

TEST_F(ExpiryCall, RemovalEntriesLowerTheUploadsShownAndWrittenBack) {
  // Names match without regard to case, so the first and third entries both count: 2 files and 500
  // + 250 = 750 thousand bytes. The last entry has only three fields; it is not applied and stays
  // in the list.
  write_bytes(dir.file("VORNAXIL.RMV"),
              "john doe:1:500:bad archive\r\nMary Major:3:10:dup\r\nJOHN DOE:1:250:dup\r\n"
              "JOHN DOE:4:4\r\n");
  ASSERT_EQ(call("1994-03-10"), 0) << screen;
  // Entries that stay are written back in upper case, even those of another member.
  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.RMV")), "MARY MAJOR:3:10:DUP\r\nJOHN DOE:4:4\r\n");
  const std::vector<std::string> lines = door_after();
  // 7 uploads less 2 leave 5, and 1234 less 750 leave 484. The door file holds thousands of bytes,
  // which is why the screen shows 484,000.
  EXPECT_EQ(lines[11], "5");
  EXPECT_EQ(lines[28], "484");
  const std::size_t phone = screen.find("Phone Number -=> 555-1234");
  const std::size_t uploads = screen.find("Uploads ------=> 5 Files = 484,000 Bytes.");
  ASSERT_NE(phone, std::string::npos) << screen;
  ASSERT_NE(uploads, std::string::npos) << screen;
  EXPECT_LT(phone, uploads);
  EXPECT_NE(log().find("        Removed Upload Credit of 2 files, totalling 750,000 bytes.\r\n"),
            std::string::npos)
      << log();
  EXPECT_EQ(notice(), removal_block("2", "750,000"));
}

// The sample board's busiest call: removal entries and an expiry in one call append two
// blocks, the removal first, and log both events in that order.
TEST_F(ExpiryCall, RemovalAndExpiryInOneCallAppendTwoBlocks) {
  member.expire_date = 19940301;
  member.expiry_level = 90000020;
  member.expiry_status = 90000001;
  write_bytes(dir.file("VORNAXIL.RMV"), "JOHN DOE:2:100:x\r\n");
  ASSERT_EQ(call("1994-03-10"), 0) << screen;
  EXPECT_EQ(notice(), removal_block("2", "100,000") + expired_block());
  const std::vector<std::string> lines = door_after();
  EXPECT_EQ(lines[10], " 20");
  EXPECT_EQ(lines[11], "5");  // ratio 3, no bank: the counters are not reset
  // 1234 less the 100 removed, so the credit is lowered although the level changes in the same
  // call.
  EXPECT_EQ(lines[28], "1134");
  const std::string text = log();
  const std::size_t removed =
      text.find("Removed Upload Credit of 2 files, totalling 100,000 bytes.");
  const std::size_t changed = text.find("User Level Changed From 10 to 20");
  ASSERT_NE(removed, std::string::npos) << text;
  ASSERT_NE(changed, std::string::npos) << text;
  EXPECT_LT(removed, changed);
  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.RMV")), "");
}

TEST_F(ExpiryCall, ExpiryFieldsThatDoNotFitKeepTheLevelAndAreLogged) {
  member.expire_date = 19940309;
  // Taking the offset of 90000000 from zero gives -90000000, which neither field can hold. Each is
  // judged by itself, so there are two log lines, and each keeps its old value.
  member.expiry_level = 0;
  member.expiry_status = 0;
  ASSERT_EQ(call("1994-03-10"), 0) << screen;
  EXPECT_EQ(door_after()[10], "10");
  const MemberRecord after = member_after();
  EXPECT_EQ(after.security_level, 10);
  // The date is cleared even though no new level could be set.
  EXPECT_EQ(after.expire_date, 0);
  const std::string text = log();
  EXPECT_NE(text.find("        Expiry Level -90000000 for JOHN DOE Does Not Fit; Security Level "
                      "Kept at 10\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(
      text.find("Expiry Status -90000000 for JOHN DOE Does Not Fit; Verification Status Kept at 0"),
      std::string::npos)
      << text;
  EXPECT_EQ(text.find("User Level Changed"), std::string::npos) << text;
}

}  // namespace
}  // namespace quorvane
