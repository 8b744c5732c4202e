/*
 * Checks the wording of the notices left for a caller and the file they land in. The call state
 * supplies the directory, record number and colour mode that form the notice path. The day-warning
 * and expiry writers take their lines from a template beside the data files or fall back to
 * built-in ones, while the upload-removal writer uses built-in lines alone. The framed block is
 * then appended to the caller's file. Expected texts are put together from a shared head and tail
 * around the lines that differ.
 */
#include "door/notices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "door/call_state.h"
#include "platform/error.h"
#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::InDirectory;
using testing::read_bytes;
using testing::ScratchDir;
using testing::write_bytes;

// The trailing blank belongs to the text: the tail adds a blank in front of this same string, and
// the comparisons are byte for byte.
const std::string kBanners = "-=> NOTICE <=- -=> NOTICE <=- -=> NOTICE <=- -=> NOTICE <=- ";

// The caller's notice file lives in its own directory so that templates and notices
// cannot be confused.
struct NoticeFixture : ::testing::Test {
  // dir must stay declared before in, which is built from its path; destruction runs the other way
  // round, so in ends while the directory object still exists.
  ScratchDir dir;
  InDirectory in{dir.path()};
  CallState state;

  void SetUp() override {
    std::filesystem::create_directory(dir.file("msgs"));
    // The slash at the end is needed because the path is joined as it stands: without it the
    // notice would be msgs12.BBS beside the directory, not 12.BBS inside it.
    state.notice_directory = dir.file("msgs") + "/";
    state.record_number = 12;
    state.config.sfirst = "JOHN SYSOP";
  }
  std::string notice(const std::string& ext = "BBS") {
    return read_bytes(dir.file("msgs/12." + ext));
  }
};

// The first line is the opening of the frame, which template notices have too. The six after it,
// up to the greeting, belong to the built-in text and are absent when a template is used.
std::string common_head() {
  return std::string("\x02\x03\r\n") + " \x02\x03\x07\r\n" + kBanners + "\r\n \r\n \r\n \r\n" +
         " Hello \x04,\r\n";
}
std::string common_tail(const std::string& sysop) {
  return "                          " + sysop + "\r\n \r\n \r\n " + kBanners + "\r\n \r\n" +
         "\x07\x07\x07\r\n\x05\x10\r\n";
}

// With no template the writer also leaves an empty DAYWARN.BBS behind. An empty template selects
// the built-in text again, so creating it does not change later notices.
TEST_F(NoticeFixture, DaywarnWithoutTemplateIsTheBuiltInBlockByteForByte) {
  write_daywarn_notice(state, 5);
  EXPECT_TRUE(testing::exists(dir.file("DAYWARN.BBS")));
  EXPECT_EQ(read_bytes(dir.file("DAYWARN.BBS")), "");
  const std::string expected = common_head() +
                               "  This is a friendly reminder that your present security\r\n"
                               "  level is due to be changed in just 5 days!\r\n"
                               "  If you believe you received this automated message in\r\n"
                               "  error please notify me Immediately so that I have time\r\n"
                               "  to check into this further.\r\n"
                               "  Thank you for your time,\r\n" +
                               common_tail("JOHN SYSOP");
  EXPECT_EQ(notice(), expected);
  // 20 lines: the frame and the 18 built-in lines.
  EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 20);
}

// A NUL in the node file's notice directory names no directory: the notice is refused with one
// line, never appended to the file the cut-short name would give (here VORNAXIL.DAT).
TEST_F(NoticeFixture, NoticeDirectoryHoldingANulIsRefused) {
  write_bytes(dir.file("VORNAXIL.DAT"), "members");
  // The length is given because a string built from the bare literal would stop at the NUL: 12
  // characters of name plus the NUL make 13.
  state.notice_directory = std::string("VORNAXIL.DAT\0", 13);
  try {
    write_daywarn_notice(state, 5);
    FAIL() << "no error";
  } catch (const FatalError& e) {
    EXPECT_NE(std::string(e.what()).find("notice directory of SFNODE.DAT"), std::string::npos);
  }
  EXPECT_EQ(read_bytes(dir.file("VORNAXIL.DAT")), "members");
}

// Without a sysop name the signature line stays in the block as its padding blanks, so the number
// of lines does not change.
TEST_F(NoticeFixture, ExpiredBuiltInAndAbsentSignature) {
  state.config.sfirst = "";
  write_expired_notice(state);
  EXPECT_EQ(notice(), common_head() +
                          "  This is your official notification that your security\r\n"
                          "  level on the BBS has now been changed!\r\n"
                          "  If you believe you received this automated message in\r\n"
                          "  error please notify me Immediately so that I have time\r\n"
                          "  to check into this further.\r\n"
                          "  Thank you for your time,\r\n" +
                          common_tail(""));
}

// The amount is passed in thousands of bytes: 1234.5 becomes 1234500 and is printed as 1,234,500.
// The EXPIRED.BBS written first would change the text if this notice looked for that template.
TEST_F(NoticeFixture, UploadRemovalBuiltInIgnoresTemplatesAndGroupsBytes) {
  write_bytes(dir.file("EXPIRED.BBS"), "A template that must not be used\r\nsecond\r\n");
  write_upload_removal_notice(state, 2, 1234.5);
  EXPECT_EQ(notice(), common_head() +
                          "  During a recent examination of uploaded files it was noted\r\n"
                          "  that you uploaded 2 files that did NOT meet\r\n"
                          "  the standards of this BBS. This message is notification\r\n"
                          "  that 2 files, totalling 1,234,500 bytes\r\n"
                          "  have been removed from your upload credit!\r\n"
                          "  Thank you for helping this BBS maintain a Quality File Base!\r\n" +
                          common_tail("JOHN SYSOP"));
}

// Indexes count from 0 without the frame: six head lines take 0 to 5, so the second line of the
// message proper is 7. A count of 5 prints as " 5" and -3 as "-3", the sign standing where the
// blank was.
TEST(NoticeTexts, NegativeCountsTakeTheMinusInPlaceOfTheBlank) {
  EXPECT_EQ(builtin_daywarn_lines(-3, "")[7], "  level is due to be changed in just-3 days!");
  EXPECT_EQ(builtin_upload_removal_lines(0, 200, "")[7],
            "  that you uploaded 0 files that did NOT meet");
  EXPECT_EQ(builtin_upload_removal_lines(0, 200, "")[9], "  that 0 files, totalling 200,000 bytes");
}

TEST_F(NoticeFixture, TwoNoticesInOneCallAppendTwoBlocksEachWithFourBanners) {
  write_upload_removal_notice(state, 1, 10);
  const std::string first = notice();
  write_expired_notice(state);
  const std::string both = notice();
  // This has to stop the test on failure: if the second notice had replaced the first, the file
  // could be shorter than first.size() and the substr below would throw.
  ASSERT_EQ(both.substr(0, first.size()), first);
  const std::string second = both.substr(first.size());
  EXPECT_EQ(second.substr(0, common_head().size()), common_head());
  EXPECT_EQ(first.substr(0, common_head().size()), common_head());
}

struct TemplateCase {
  const char* name;
  std::string contents;            // what DAYWARN.BBS holds
  std::vector<std::string> lines;  // the notice lines used; empty = built-in
};

// A lone line counts as a template from 10 characters up, so 9 fall back to the built-in text and
// 10 are used. With two or more lines the length no longer matters, and even two empty ones are
// used.
TEST_F(NoticeFixture, TemplateRules) {
  std::vector<std::string> thirty;
  std::string thirty_text;
  for (int i = 1; i <= 30; ++i) {
    thirty.push_back("line " + std::to_string(i));
    thirty_text += "line " + std::to_string(i) + "\r\n";
  }
  const TemplateCase cases[] = {
      {"one line of 12 characters", "123456789012\r\n", {"123456789012"}},
      {"one line of 9 characters", "123456789\r\n", {}},
      {"one line of 10 characters, no line end", "1234567890", {"1234567890"}},
      {"empty", "", {}},
      {"two empty lines", "\r\n\r\n", {"", ""}},
      {"three lines, LF ends, ANSI kept",
       "\x1b[1;33mone\ntwo\nthree\n",
       {"\x1b[1;33mone", "two", "three"}},
      {"end-of-file mark dropped", "a\r\nb\r\n\x1a", {"a", "b"}},
      {"longer than the buffer: every line kept", thirty_text, thirty},
  };
  for (const TemplateCase& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(dir.file("DAYWARN.BBS"), c.contents);
    // Notices are appended, so the block of the previous case must go first. On the first pass
    // there is no file yet, which remove accepts without an error.
    std::filesystem::remove(dir.file("msgs/12.BBS"));
    write_daywarn_notice(state, 5);
    const std::string expected = c.lines.empty()
                                     ? notice_block(builtin_daywarn_lines(5, "JOHN SYSOP"))
                                     : notice_block(c.lines);
    EXPECT_EQ(notice(), expected);
    EXPECT_EQ(read_bytes(dir.file("DAYWARN.BBS")), c.contents) << "template left as it was";
  }
}

// The block is the three template lines between the two frame lines, with no banner, greeting or
// signature added.
TEST_F(NoticeFixture, ThreeLineTemplateGivesFiveLineBlock) {
  write_bytes(dir.file("EXPIRED.BBS"), "a\r\nb\r\nc\r\n");
  write_expired_notice(state);
  EXPECT_EQ(notice(), "\x02\x03\r\na\r\nb\r\nc\r\n\x05\x10\r\n");
}

TEST_F(NoticeFixture, ColourModeUsesClrTemplateAndClrNoticeFile) {
  state.colour_mode = true;
  write_bytes(dir.file("EXPIRED.BBS"), "plain template line\r\n");
  write_bytes(dir.file("EXPIRED.CLR"), "\x1b[1;31mcolour template\x1b[0m\r\n");
  write_expired_notice(state);
  EXPECT_EQ(notice("CLR"), "\x02\x03\r\n\x1b[1;31mcolour template\x1b[0m\r\n\x05\x10\r\n");
  EXPECT_FALSE(testing::exists(dir.file("msgs/12.BBS")));
  // No DAYWARN template exists in either form here, so the empty one that gets created shows which
  // extension colour mode picks.
  write_daywarn_notice(state, 1);
  EXPECT_TRUE(testing::exists(dir.file("DAYWARN.CLR")));
  EXPECT_FALSE(testing::exists(dir.file("DAYWARN.BBS")));
}

// No separator is added between directory and number, so "C:\\MSGS" gives C:\MSGS12.BBS, and an
// empty directory gives a name relative to the working directory.
TEST(NoticeFileName, DirectoryRecordNumberAndExtensionJoinedUnchanged) {
  CallState state;
  state.record_number = 12;
  state.colour_mode = true;
  state.notice_directory = "C:\\MSGS\\";
  EXPECT_EQ(caller_notice_path(state), "C:\\MSGS\\12.CLR");
  state.notice_directory = "C:\\MSGS";
  state.colour_mode = false;
  EXPECT_EQ(caller_notice_path(state), "C:\\MSGS12.BBS");
  state.notice_directory = "";
  state.record_number = 1;
  EXPECT_EQ(caller_notice_path(state), "1.BBS");
}

// The writer does not create the notice directory; only SetUp makes one, and this test points away
// from it.
TEST_F(NoticeFixture, MissingNoticeDirectoryIsAFailure) {
  state.notice_directory = dir.file("nowhere") + "/";
  EXPECT_THROW(write_expired_notice(state), FatalError);
}

}  // namespace
}  // namespace quorvane
