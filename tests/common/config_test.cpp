#include "common/config.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace quorvane {
namespace {

using testing::ScratchDir;

Config read(const std::string& text) {
  ScratchDir dir;
  testing::write_bytes(dir.file("VORNAXIL.CFG"), text);
  Config c;
  read_config(dir.file("VORNAXIL.CFG"), c);
  return c;
}

// Each line is a case of its own. The commented RATIO=9 must not replace the 3, "yes" is kept as
// "Y", "5 files" counts as 5 and "junk" as 0.
TEST(Config, LineSyntax) {
  Config c = read(
      "  ratio = 3 ; three to one\r\n"
      "; RATIO=9\r\n"
      "   ;BMAX=9\r\n"
      "no equals sign\r\n"
      "=5\r\n"
      "VLIST=yes\r\n"
      "FRATIO=no\r\n"
      "SFIRST=the sysop\r\n"
      "FMAX=5 files\r\n"
      "BKMAX=123456789012\r\n"
      "COM2IRQ=5\r\n"
      "UNKNOWN=1\r\n"
      "DAYWARN=junk\r\n");
  EXPECT_EQ(c.ratio, 3);
  EXPECT_EQ(c.bmax, 0);
  EXPECT_EQ(c.vlist, "Y");
  EXPECT_EQ(c.fratio, "N");
  EXPECT_EQ(c.sfirst, "THE SYSOP");
  EXPECT_EQ(c.fmax, 5);
  EXPECT_EQ(c.bkmax, 123456789012.0);
  EXPECT_EQ(c.com_irq[2], 5);
  EXPECT_EQ(c.daywarn, 0);
}

TEST(Config, LastLineWinsAndEmptyLetterIsEmpty) {
  Config c = read("RATIO=2\nVLIST=\nRATIO=4");
  EXPECT_EQ(c.ratio, 4);
  EXPECT_EQ(c.vlist, "");
}

// A key needs two digits in range: TYPE5 leaves text 5 empty, and TYPE00 cannot replace the
// built-in text 0.
TEST(Config, StatusTextsFromTypeKeys) {
  Config c = read(
      "TYPE01=Member\r\nTYPE12=Elite ; x\r\nTYPE21=no\r\nTYPE00=no\r\nTYPE5=no\r\nTYPE0.5=no\r\n");
  EXPECT_EQ(c.status_texts[0], "Awaiting Verification");
  EXPECT_EQ(c.status_texts[1], "MEMBER");
  EXPECT_EQ(c.status_texts[12], "ELITE");
  EXPECT_EQ(c.status_texts[5], "");
}

// What --check reports: keys a call ignores, named with their line and the nearest known key,
// and numeric keys whose value is no number. Everything a call takes passes.
TEST(Config, FindingsNameIgnoredKeysAndValuesWithoutANumber) {
  const std::string text =
      "; a remark\r\n"
      "RATO=3\r\n"
      "VERIFED=20\r\n"
      "TYPE5=Lifetime\r\n"
      "FMAX=five\r\n"
      "COLOUR=Y\r\n"
      "RATIO=3\r\n"
      "BKMAX=\r\n"
      "TYPE12=Elite\r\n"
      "COM2IRQ=5\r\n"
      "SFIRST=The Sysop\r\n"
      "FRATIO=no\r\n"
      "TYPE21=no\r\n";
  const std::vector<std::string> expected = {
      "line 2: unknown key RATO; did you mean RATIO?",
      "line 3: unknown key VERIFED; did you mean VERIFIED?",
      "line 4: unknown key TYPE5; did you mean TYPE05?",
      "line 5: FMAX=FIVE is not a number; a call reads it as 0",
      "line 6: unknown key COLOUR; a call ignores it",
      "line 13: unknown key TYPE21; did you mean TYPE01?",
  };
  EXPECT_EQ(config_findings(text), expected);
  EXPECT_EQ(config_findings(""), std::vector<std::string>{});
}

TEST(Config, MissingFileIsCreatedEmpty) {
  ScratchDir dir;
  Config c;
  read_config(dir.file("VORNAXIL.CFG"), c);
  EXPECT_TRUE(testing::exists(dir.file("VORNAXIL.CFG")));
  EXPECT_EQ(c.ratio, 0);
  EXPECT_EQ(c.sfirst, "");
}

TEST(Config, BinaryBytesAndHugeLinesAreHarmless) {
  // The length of 10 is given because a plain literal would end at the zero byte.
  Config c = read(std::string("RA\0TIO=3\r\n", 10) + std::string(1 << 20, 'x') + "\r\nRATIO=7\x1a");
  EXPECT_EQ(c.ratio, 7);
}

}  // namespace
}  // namespace quorvane
