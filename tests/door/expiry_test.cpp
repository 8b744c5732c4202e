#include "door/expiry.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "door/call_state.h"
#include "door/notices.h"
#include "door/terminal/terminal.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::InDirectory;
using testing::read_bytes;
using testing::ScratchDir;
using testing::write_bytes;

struct ExpiryFixture : ::testing::Test {
  ScratchDir dir;
  // Built from dir's path and therefore declared after it, so it is also destroyed first, while
  // the directory still exists.
  InDirectory in{dir.path()};
  std::string transcript;
  Terminal term{nullptr, nullptr, &transcript};
  CallState state;

  void SetUp() override {
    std::filesystem::create_directory(dir.file("host"));
    state.terminal = &term;
    state.today = 19940310;
    state.record_number = 3;
    state.door.line(DoorLine::kUserName) = "JOHN DOE";
    state.door.line(DoorLine::kHostDirectory) = dir.file("host") + "/";
    state.door.line(DoorLine::kSecurityLevel) = "10";
    state.door.line(DoorLine::kFilesUploaded) = "7";
    state.door.line(DoorLine::kFilesDownloaded) = "8";
    state.door.line(DoorLine::kKilobytesUploaded) = "900";
    state.door.line(DoorLine::kKilobytesDownloaded) = "1200";
    state.config.ratio = 2;
    state.member = new_member_record("JOHN DOE", 10, 3);
    state.member.expiry_level = 90000020;
    state.member.expiry_status = 90000001;
    state.stored_level = 10;
  }
  std::string log() { return read_bytes(dir.file("host/CALLERS.TMP")); }
  std::string notice() { return read_bytes(dir.file("3.BBS")); }
};

TEST_F(ExpiryFixture, NoExpiryOrANegativeDateShowsIndefiniteAndChangesNothing) {
  for (double date : {0.0, -5.0}) {
    transcript.clear();
    state.member.expire_date = date;
    // Copies taken before the call let the test catch a change to the record or the door lines
    // without naming the fields one by one.
    const MemberRecord before = state.member;
    const DoorFile door_before = state.door;
    expiry_check(state);
    EXPECT_EQ(transcript, "Expire Date --=> Indefinite\n");
    EXPECT_EQ(state.member, before);
    EXPECT_EQ(state.door.lines, door_before.lines);
  }
  EXPECT_EQ(log(), "");
  EXPECT_FALSE(testing::exists(dir.file("3.BBS")));
}

TEST_F(ExpiryFixture, DateAheadShowsDaysLeftAndWarnsOnlyInsideTheWindow) {
  struct Case {
    double expire;
    float daywarn;
    bool warned;
    const char* shown;
  };
  // A warning needs a daywarn other than 0 and no more days left than daywarn: with 7, the 17th (7
  // days) warns and the 18th (8 days) does not. A date equal to today counts as 0 days left, not
  // as expired.
  const Case cases[] = {
      {19940315, 0, false, "Expire Date --=> 03-15-1994 < 5 days left >\n"},
      {19940317, 7, true, "Expire Date --=> 03-17-1994 < 7 days left >\n"},
      {19940318, 7, false, "Expire Date --=> 03-18-1994 < 8 days left >\n"},
      {19940310, 1, true, "Expire Date --=> 03-10-1994 < 0 days left >\n"},
      {19940310, 0, false, "Expire Date --=> 03-10-1994 < 0 days left >\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    transcript.clear();
    // Both files are compared in full, so what an earlier case left would spoil the next one.
    std::filesystem::remove(dir.file("host/CALLERS.TMP"));
    std::filesystem::remove(dir.file("3.BBS"));
    state.member.expire_date = c.expire;
    state.config.daywarn = c.daywarn;
    const MemberRecord before = state.member;
    const DoorFile door_before = state.door;
    expiry_check(state);
    EXPECT_EQ(transcript, c.shown);
    EXPECT_EQ(state.member, before);
    EXPECT_EQ(state.door.lines, door_before.lines);
    if (c.warned) {
      // The difference is a true day count only because the dates all lie in March 1994; 19940401
      // - 19940331 would give 71 - 1 = 70.
      const long long days = static_cast<long long>(c.expire - 19940310);
      EXPECT_EQ(log(), "        User Notified of " + std::to_string(days) +
                           " Days Until Level Change\r\n");
      EXPECT_EQ(notice(), notice_block(builtin_daywarn_lines(days, "")));
    } else {
      EXPECT_EQ(log(), "");
      EXPECT_FALSE(testing::exists(dir.file("3.BBS")));
    }
  }
}

TEST_F(ExpiryFixture, PassedDateAppliesLevelStatusAndRatio) {
  state.member.expire_date = 19940309;
  expiry_check(state);
  EXPECT_EQ(transcript, "Expire Date --=> TODAY\n");
  // With the date cleared, the next check takes the indefinite path and does not apply the change
  // again.
  EXPECT_EQ(state.member.expire_date, 0);
  EXPECT_EQ(state.member.security_level, 20);
  EXPECT_EQ(state.member.verification_status, 1);
  // No default ratio table was written for this test, so the ratio comes from config.ratio.
  EXPECT_EQ(state.member.ratio, 2);
  EXPECT_EQ(state.member.account_mode, "N");
  EXPECT_EQ(state.member.bank_size, -1);
  // A level that is not negative is written with a blank where a minus sign would stand.
  EXPECT_EQ(state.door.line(DoorLine::kSecurityLevel), " 20");
  // The host counters stay because this member has a real ratio and no bank, shown by a bank size
  // of -1.
  EXPECT_EQ(state.door.line(DoorLine::kFilesUploaded), "7");
  EXPECT_EQ(state.door.line(DoorLine::kFilesDownloaded), "8");
  EXPECT_EQ(state.door.line(DoorLine::kKilobytesUploaded), "900");
  EXPECT_EQ(state.door.line(DoorLine::kKilobytesDownloaded), "1200");
  EXPECT_EQ(log(), "        User Level Changed From 10 to 20\r\n");
  EXPECT_EQ(notice(), notice_block(builtin_expired_lines("")));
  EXPECT_TRUE(testing::exists(dir.file("VORNAXIL.DFT")));
}

TEST_F(ExpiryFixture, NoRatioOrADownloadBankResetsTheHostCounters) {
  struct Case {
    const char* name;
    std::int16_t ratio;
    double bank_size;
    std::string mode;
  };
  // A ratio of 999 means none. The two bank cases use an ordinary ratio of 3, so their reset can
  // only come from the bank, and a size of 0 still counts as a bank. Their account mode goes from
  // "Y" to "R".
  const Case cases[] = {
      {"no ratio", 999, -1, "N"}, {"empty bank", 3, 0, "R"}, {"bank", 3, 5000, "R"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the member, the door lines and the configuration that the previous case changed;
    // files already on disk stay.
    SetUp();
    state.member.expire_date = 19940101;
    state.member.ratio = c.ratio;
    state.member.bank_size = c.bank_size;
    state.member.bank_end_mark = 6200;
    if (c.bank_size != -1) state.member.account_mode = "Y";
    expiry_check(state);
    for (DoorLine line : {DoorLine::kFilesUploaded, DoorLine::kFilesDownloaded,
                          DoorLine::kKilobytesUploaded, DoorLine::kKilobytesDownloaded})
      EXPECT_EQ(state.door.line(line), "1") << static_cast<int>(line);
    EXPECT_EQ(state.member.ratio, 2);
    EXPECT_EQ(state.member.account_mode, c.mode);
    if (c.bank_size != -1) {
      EXPECT_EQ(state.member.bank_size, 0);
      EXPECT_EQ(state.member.bank_end_mark, 0);
    }
  }
}

// An expiry is applied to the door lines at once but kept pending in the record (the record
// as before it is what the write-back puts down ahead of the door file). When a call's door
// file reached the host and its record was not cleared, the next call sees the host at the
// expiry's level and the record at the old one: the record's part is finished without a
// second counter reset, notice or log line. A level the expiry leaves as it was tells
// nothing, so the expiry is applied whole.
TEST_F(ExpiryFixture, AnExpiryTheHostAlreadyShowsIsFinishedInTheRecordAlone) {
  struct Case {
    const char* name;
    std::int16_t stored_level;
    const char* host_level;
    bool host_shows;
  };
  const Case cases[] = {
      {"first call", 10, "10", false},
      {"host shows it", 10, "20", true},
      {"level unchanged by the expiry", 20, "20", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    std::filesystem::remove(dir.file("host/CALLERS.TMP"));
    std::filesystem::remove(dir.file("3.BBS"));
    state.member.expire_date = 19940101;
    state.member.ratio = 999;
    state.member.bank_size = 5000;
    state.member.account_mode = "Y";
    state.stored_level = c.stored_level;
    state.door.line(DoorLine::kSecurityLevel) = c.host_level;
    state.member.security_level = static_cast<std::int16_t>(std::stoi(c.host_level));
    const MemberRecord before = state.member;
    expiry_check(state);
    EXPECT_EQ(state.member.expire_date, 0);
    EXPECT_EQ(state.member.security_level, 20);
    EXPECT_EQ(state.member.verification_status, 1);
    EXPECT_EQ(state.member.ratio, 2);
    EXPECT_EQ(state.member.account_mode, "R");
    EXPECT_EQ(state.member.bank_size, 0);
    EXPECT_EQ(state.door.line(DoorLine::kFilesDownloaded), c.host_shows ? "8" : "1");
    EXPECT_EQ(state.door.line(DoorLine::kKilobytesDownloaded), c.host_shows ? "1200" : "1");
    EXPECT_EQ(testing::exists(dir.file("3.BBS")), !c.host_shows);
    EXPECT_EQ(log().find("User Level Changed") != std::string::npos, !c.host_shows);
    ASSERT_EQ(state.record_before_expiry.has_value(), !c.host_shows);
    if (!c.host_shows) {
      EXPECT_EQ(*state.record_before_expiry, before);
    }
    state.record_before_expiry.reset();
  }
}

TEST_F(ExpiryFixture, DefaultRatioTableGivesTheNewLevelsRatioLastLineWins) {
  // Level 20 appears twice and the later 4 wins over 5. The line with no level text serves level
  // 0, and the line without a comma is passed over.
  write_bytes(dir.file("VORNAXIL.DFT"), "10,9\r\n20,5\r\n,7\r\n20,4\r\nno comma\r\n");
  state.member.expire_date = 19940309;
  expiry_check(state);
  EXPECT_EQ(state.member.ratio, 4);

  // The ratio table written above is still on disk, so the second half reads the same lines.
  SetUp();
  state.member.expire_date = 19940309;
  state.member.expiry_level = 90000000;  // level 0: the line with an empty level text
  expiry_check(state);
  EXPECT_EQ(state.member.security_level, 0);
  EXPECT_EQ(state.door.line(DoorLine::kSecurityLevel), " 0");
  EXPECT_EQ(state.member.ratio, 7);
}

TEST_F(ExpiryFixture, NegativeLevelIsWrittenWithItsMinusSign) {
  state.member.expire_date = 19940309;
  state.member.expiry_level = 90000000 - 5;
  expiry_check(state);
  EXPECT_EQ(state.door.line(DoorLine::kSecurityLevel), "-5");
  // The log joins "to" directly to the level text. The blank in " 20" separates the words, but
  // "-5" has none.
  EXPECT_EQ(log(), "        User Level Changed From 10 to-5\r\n");
}

TEST_F(ExpiryFixture, ValuesThatDoNotFitKeepTheOldFieldAndAreLogged) {
  state.member.expire_date = 19940309;
  // Taking off the offset leaves -90000000, too large for the level field. The status fails the
  // same way, and 100000 is beyond a 16-bit ratio. Each value is checked separately and the old
  // one is kept.
  state.member.expiry_level = 0;  // -90,000,000
  state.member.expiry_status = 0;
  state.member.verification_status = 4;
  state.config.ratio = 100000;
  expiry_check(state);
  EXPECT_EQ(transcript, "Expire Date --=> TODAY\n");
  EXPECT_EQ(state.member.expire_date, 0) << "the expiry is spent, not retried on every call";
  EXPECT_EQ(state.member.security_level, 10);
  EXPECT_EQ(state.door.line(DoorLine::kSecurityLevel), "10");
  EXPECT_EQ(state.member.verification_status, 4);
  EXPECT_EQ(state.member.ratio, 3);
  EXPECT_EQ(
      log(),
      "        Expiry Level -90000000 for JOHN DOE Does Not Fit; Security Level Kept at 10\r\n"
      "        RATIO 100000 for JOHN DOE Does Not Fit; Ratio Kept at 3\r\n"
      "        Expiry Status -90000000 for JOHN DOE Does Not Fit; Verification Status Kept at "
      "4\r\n");
  // The notice is still written although none of the three values could be applied.
  EXPECT_EQ(notice(), notice_block(builtin_expired_lines("")));
}

TEST_F(ExpiryFixture, ExpiredTemplateIsUsedInColourMode) {
  state.colour_mode = true;
  write_bytes(dir.file("EXPIRED.CLR"), "\x1b[1;31mYour level changed.\x1b[0m\r\n");
  state.member.expire_date = 19940309;
  expiry_check(state);
  // The template's bytes, colour codes included, pass through unchanged between the opening and
  // closing control lines, and the notice goes to the .CLR file instead of .BBS.
  EXPECT_EQ(read_bytes(dir.file("3.CLR")),
            "\x02\x03\r\n\x1b[1;31mYour level changed.\x1b[0m\r\n\x05\x10\r\n");
}

}  // namespace
}  // namespace quorvane
