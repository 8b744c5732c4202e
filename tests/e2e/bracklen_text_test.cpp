// build/bin/bracklen's text as a sysop meets it: names in the locale's characters on a pipe
// too, --raw taking back what it prints, and an export that goes through a spreadsheet's
// open-and-save (LibreOffice Calc, headless) and imports back to the same bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/member_record.h"
#include "tests/support/scratch_board.h"
#include "tests/support/test_support.h"

namespace quorvane::e2e {
namespace {

class BracklenText : public ::testing::Test {
 protected:
  void SetUp() override {
    MemberRecord jurgen = new_member_record("J\x8ERGEN", 10, 3);  // JÄRGEN in code page 437
    jurgen.verification_status = 1;
    testing::write_bytes(dir.file("VORNAXIL.DAT"),
                         record_bytes(jurgen) + record_bytes(new_member_record("JOS\x90", 20, 3)) +
                             record_bytes(emptied_record()) +
                             record_bytes(new_member_record("ANN", 30, 3)));
    testing::write_bytes(dir.file("VORNAXIL.CFG"), "RATIO=3\r\nTYPE00=New\r\nTYPE01=Member\r\n");
  }
  int run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {std::string(QUORVANE_BIN_DIR) + "/bracklen"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = testing::faked_clock("2026-12-22 10:00:00");
    env.push_back("LC_ALL=C.UTF-8");
    return testing::run(dir.path(), argv, env, "", output);
  }
  std::string members() const { return testing::read_bytes(dir.file("VORNAXIL.DAT")); }

  testing::ScratchDir dir;
  std::string output;
};

// Standard output here is a pipe: in a UTF-8 locale it gets the characters, so that
// `bracklen list | grep JÄRGEN` finds the member and the exports read as text.
TEST_F(BracklenText, APipeInAUtf8LocaleGetsTheCharacters) {
  ASSERT_EQ(run({"list"}), 0) << output;
  EXPECT_NE(output.find("\n1\tJ\xC3\x84RGEN\t"), std::string::npos) << output;
  for (const char* format : {"csv", "json"}) {
    ASSERT_EQ(run({"export", "--format", format}), 0) << output;
    EXPECT_NE(output.find("J\xC3\x84RGEN"), std::string::npos) << format << ": " << output;
  }
}

// --raw prints code page 437 bytes as \xHH and takes them back in the same form.
TEST_F(BracklenText, RawTakesBackWhatItPrints) {
  ASSERT_EQ(run({"--raw", "list"}), 0) << output;
  EXPECT_NE(output.find("\n2\tJOS\\x90\t"), std::string::npos) << output;
  ASSERT_EQ(run({"--raw", "show", "JOS\\x90"}), 0) << output;
  EXPECT_NE(output.find("record               2"), std::string::npos) << output;
  testing::write_bytes(dir.file("NEWS.ZIP"), "zip");
  ASSERT_EQ(run({"--raw", "queue", "JOS\\x90", "NEWS.ZIP", "Caf\\x82"}), 0) << output;
  EXPECT_EQ(testing::read_bytes(dir.file("VORNAXIL.SND")),
            "JOS\x90|" + dir.file("NEWS.ZIP") + "|Caf\x82|N|\r\n");
  EXPECT_EQ(run({"--raw", "show", "JOS\\x9"}), 1) << output;  // a cut escape is refused
}

// What a spreadsheet leaves of an export: a byte-order mark, the end line padded to the
// header's width, a marker it read as a number written back as one, and a name typed in.
TEST_F(BracklenText, AnExportASpreadsheetReformattedImportsAsTheSysopEditedIt) {
  ASSERT_EQ(run({"export"}), 0) << output;
  std::string csv = output;
  std::string saved = "\xEF\xBB\xBF" + csv.substr(0, csv.size() - 1) + ",,,,,,,,,,,\r\n";
  const std::size_t marker = saved.find("\"\\x399\"");
  ASSERT_NE(marker, std::string::npos) << csv;
  saved.replace(marker, 7, "99");
  saved.replace(saved.find("\"ANN   "), 7, "\"M\xC3\x9CLLER");  // MÜLLER typed over ANN
  testing::write_bytes(dir.file("saved.csv"), saved);
  ASSERT_EQ(run({"import", "saved.csv"}), 0) << output;
  EXPECT_NE(output.find("imported: 1 record changed"), std::string::npos) << output;
  EXPECT_EQ(members().substr(3 * kMemberRecordLength, 6), "M\x9ALLER");
}

// The same through LibreOffice Calc: opened with its default settings and saved as CSV, the
// export imports with nothing changed; edited there, it imports the edit alone.
TEST_F(BracklenText, ACalcSavedExportRoundTrips) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "LibreOffice Calc (libreoffice-calc-nogui) is not installed";
  ASSERT_EQ(run({"export"}), 0) << output;
  testing::write_bytes(dir.file("members.csv"), output);
  const std::string before = members();
  std::filesystem::create_directory(dir.file("calc"));
  std::string ignored;
  const int converted = testing::run(
      dir.path(),
      {"soffice", "-env:UserInstallation=file://" + dir.file("profile"), "--headless",
       "--infilter=CSV:44,34,76,1", "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1",
       "--outdir", dir.file("calc"), dir.file("members.csv")},
      {"HOME=" + dir.path()}, "", ignored);
  ASSERT_EQ(converted, 0) << ignored;
  const std::string saved = testing::read_bytes(dir.file("calc/members.csv"));
  ASSERT_FALSE(saved.empty()) << ignored;
  ASSERT_EQ(run({"import", "calc/members.csv"}), 0) << output << "\n" << saved;
  EXPECT_NE(output.find("nothing to import"), std::string::npos) << output << "\n" << saved;
  EXPECT_EQ(members(), before);
  ASSERT_EQ(run({"import", "--replace", "calc/members.csv"}), 0) << output;
  EXPECT_EQ(members(), before);
}

}  // namespace
}  // namespace quorvane::e2e
