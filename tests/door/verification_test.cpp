/*
 * Runs verification_step() on a prepared CallState and compares what it leaves: the member's
 * status and ratio, the verify list, the log and the text shown. The Terminal has neither console
 * nor line, so its output is read from the transcript alone. The list is read from the working
 * directory and the log from a second scratch directory, named in the door lines. A table covers
 * the status rules; the tests after it cover repeated calls, a full-width name and the default
 * ratio.
 */
#include "door/verification.h"

#include <gtest/gtest.h>

#include "door/call_state.h"
#include "door/terminal/terminal.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::InDirectory;
using testing::read_bytes;
using testing::ScratchDir;

// The name column is 30 wide: 8 letters and 22 blanks. The two list lines below are built from
// kName, so it has to be defined first.
const std::string kName = "JOHN DOE" + std::string(22, ' ');
const std::string kAwaiting = "[ ] " + kName + " Needs To be verified as of 03-15-1994\r\n";
const std::string kVerified = kName + "         User Automatically Verified with Vornaxil\r\n";
const std::string kLogPlease = "        Please Verify This User With Vornaxil\r\n";
const std::string kLogVerified = "        User Automatically Verified with Vornaxil\r\n";

struct VerificationFixture : ::testing::Test {
  ScratchDir dir;
  ScratchDir host;
  InDirectory in{dir.path()};
  std::string transcript;
  // Holds a pointer to transcript, which therefore has to be declared before it.
  Terminal term{nullptr, nullptr, &transcript};
  CallState state;

  void SetUp() override {
    state.terminal = &term;
    // Year, month and day in one number; the list line prints it as 03-15-1994.
    state.today = 19940315;
    state.door.line(DoorLine::kHostDirectory) = host.path() + "/";
    state.door.line(DoorLine::kSecurityLevel) = "10";
    state.member.name = "JOHN DOE";
    // Not zero, so the configured ratio stays out of play until a test sets this to 0.
    state.member.ratio = 3;
    // Text 2 is left unset for the case that expects an empty status.
    state.config.status_texts[1] = "MEMBER";
    state.config.status_texts[3] = "VIP";
  }
  std::string list() const { return read_bytes(dir.file("VERIFY.LST")); }
  std::string log() const { return read_bytes(host.file("CALLERS.TMP")); }
};

struct VerifyCase {
  const char* name;
  int status;
  // Text, because the door line holds text; " 20" with its blank must still count as 20.
  const char* level;
  const char* vlist;
  float verified;
  int status_out;
  std::string list;
  std::string log;
  const char* screen;
};
// ctest shows the case by its name, not as a byte dump.
void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }

class Verify : public VerificationFixture, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(Verify, ListsLogsAndShowsTheStatus) {
  const VerifyCase& c = GetParam();
  state.member.verification_status = static_cast<std::int16_t>(c.status);
  state.door.line(DoorLine::kSecurityLevel) = c.level;
  state.config.vlist = c.vlist;
  state.config.verified = c.verified;
  verification_step(state);
  EXPECT_EQ(state.member.verification_status, c.status_out);
  EXPECT_EQ(list(), c.list);
  EXPECT_EQ(log(), c.log);
  EXPECT_EQ(transcript, c.screen);
}

// Only status 0 is judged. A level below the threshold leaves it at 0 and asks for verification; a
// level equal to it, 20 against 20 or 0 against 0, makes it 1. The caller verified at once gets
// both list lines, awaiting and then verified. With "N" or an empty setting the list stays empty
// while the log is still written. Other statuses write nothing and only choose the text, with 25
// and -4 shown as unknown.
INSTANTIATE_TEST_SUITE_P(
    Cases, Verify,
    ::testing::Values(
        VerifyCase{"BelowThresholdListed", 0, "10", "Y", 20, 0, kAwaiting, kLogPlease,
                   "User Status --=> Awaiting Verification\n"},
        VerifyCase{"AtThresholdVerified", 0, "20", "YES", 20, 1, kAwaiting + kVerified,
                   kLogVerified, "User Status --=> MEMBER\n"},
        VerifyCase{"ListOffNeverWritten", 0, "10", "N", 20, 0, "", kLogPlease,
                   "User Status --=> Awaiting Verification\n"},
        VerifyCase{"ListAbsentVerifiedWithoutList", 0, " 20", "", 20, 1, "", kLogVerified,
                   "User Status --=> MEMBER\n"},
        VerifyCase{"NoThresholdVerifiesLevelZero", 0, "0", "", 0, 1, "", kLogVerified,
                   "User Status --=> MEMBER\n"},
        VerifyCase{"NegativeLevelBelowNoThreshold", 0, "-1", "", 0, 0, "", kLogPlease,
                   "User Status --=> Awaiting Verification\n"},
        VerifyCase{"VerifiedMemberUntouched", 3, "0", "Y", 20, 3, "", "", "User Status --=> VIP\n"},
        VerifyCase{"UnconfiguredTextIsEmpty", 2, "0", "Y", 20, 2, "", "", "User Status --=> \n"},
        VerifyCase{"StatusAboveTwenty", 25, "0", "Y", 20, 25, "", "",
                   "User Status --=> Unknown Status 25\n"},
        VerifyCase{"NegativeStatus", -4, "0", "Y", 20, -4, "", "",
                   "User Status --=> Unknown Status -4\n"}),
    [](const ::testing::TestParamInfo<VerifyCase>& info) { return std::string(info.param.name); });

TEST_F(VerificationFixture, UnverifiedCallerIsListedAgainOnEveryCall) {
  state.config.vlist = "Y";
  state.config.verified = 20;
  verification_step(state);
  verification_step(state);
  // The first call leaves the status at 0, so the second finds the same state and appends the same
  // lines.
  EXPECT_EQ(list(), kAwaiting + kAwaiting);
  EXPECT_EQ(log(), kLogPlease + kLogPlease);
}

TEST_F(VerificationFixture, LongNameIsCutToItsThirtyCharacters) {
  state.config.vlist = "Y";
  state.config.verified = 20;
  state.member.name = std::string(30, 'A');
  verification_step(state);
  // Thirty letters fill the column exactly, so no padding is added and one blank follows.
  EXPECT_EQ(list(), "[ ] " + std::string(30, 'A') + " Needs To be verified as of 03-15-1994\r\n");
}

struct SettleCase {
  int ratio;
  float config_ratio;
  int settled;
};

TEST_F(VerificationFixture, RatioZeroTakesTheConfiguredRatioRounded) {
  // Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. A ratio that is already set is
  // kept, and 70000, too large for 16 bits, leaves 0.
  const SettleCase cases[] = {{0, 2, 2}, {0, 2.5f, 2},  {0, 3.5f, 4},
                              {5, 2, 5}, {999, 2, 999}, {0, 70000, 0}};
  // A member already verified skips the list and the log, so only the ratio is at work.
  state.member.verification_status = 1;
  for (const SettleCase& c : cases) {
    // Set afresh for each case, because the step writes its result back into the member.
    state.member.ratio = static_cast<std::int16_t>(c.ratio);
    state.config.ratio = c.config_ratio;
    verification_step(state);
    EXPECT_EQ(state.member.ratio, c.settled) << c.ratio << " " << c.config_ratio;
  }
}

}  // namespace
}  // namespace quorvane
