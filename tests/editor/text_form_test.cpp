#include "editor/text_form.h"

#include <gtest/gtest.h>

#include <clocale>

#include "editor/values.h"

namespace quorvane::editor {
namespace {

TextForm utf8_terminal() {
  TextForm form;
  form.utf8_locale = true;
  form.characters_out = true;
  form.characters = true;
  return form;
}

TEST(TextForm, TypedUtf8BecomesCodePage437) {
  const TextForm form = utf8_terminal();
  EXPECT_EQ(typed_text("JOS\xC3\x89", form, "the name"), "JOS\x90");
  EXPECT_EQ(typed_text("\xE2\x96\x91 \xC3\xA7!", form, "x"), "\xB0 \x87!");
  EXPECT_EQ(typed_text("plain ASCII", form, "x"), "plain ASCII");
  for (const char* bad : {"\xE2\x82\xAC", "\xC3", "\xF0\x9F\x98\x80"}) {  // euro, cut, emoji
    EXPECT_THROW(typed_text(bad, form, "the note"), Refusal) << bad;
  }
  try {
    typed_text("5 \xE2\x82\xAC", form, "the note");
  } catch (const Refusal& e) {
    EXPECT_STREQ(e.what(), "the note: \"\xE2\x82\xAC\" (U+20AC) has no code page 437 form");
  }
  TextForm raw = form;
  raw.raw = true;
  EXPECT_EQ(typed_text("JOS\x90", raw, "x"), "JOS\x90");
  EXPECT_EQ(typed_text("JOS\\x90 \\\\", raw, "x"), "JOS\x90 \\");  // what --raw prints
  EXPECT_THROW(typed_text("JOS\\x9", raw, "x"), Refusal);
  TextForm ascii;
  EXPECT_THROW(typed_text("JOS\xC3\x89", ascii, "x"), Refusal);
}

TEST(TextForm, ShownAsCharactersOnATerminalElseEscaped) {
  EXPECT_EQ(shown_text("JOS\x90\x01", utf8_terminal()), "JOS\xC3\x89\xE2\x98\xBA");
  EXPECT_EQ(shown_text("JOS\x90\x01", TextForm()), "JOS\\x90\\x01");
}

// In a UTF-8 locale a pipe or a file gets the characters too (`bracklen list | grep`);
// --raw escapes, and the exports' text reads back to the same bytes.
TEST(TextForm, AUtf8LocaleShowsCharactersOnAPipeAndExportTextRoundTrips) {
  setlocale(LC_CTYPE, "C.UTF-8");
  const TextForm pipe = TextForm::from_locale(false, false);
  EXPECT_EQ(shown_text("J\x8ERGEN", pipe), "J\xC3\x84RGEN");
  EXPECT_EQ(shown_text("J\x8ERGEN", TextForm::from_locale(true, false)), "J\\x8ERGEN");
  setlocale(LC_CTYPE, "C");

  std::string every;
  for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
  EXPECT_EQ(bytes_of_text(text_of_bytes(every)), every);
  EXPECT_EQ(text_of_bytes("M\x9aLLER\x01\\"), "M\xC3\x9CLLER\\x01\\\\");
  EXPECT_EQ(bytes_of_text("M\xC3\x9CLLER"), "M\x9aLLER");  // typed into a cell
  EXPECT_EQ(bytes_of_text("M\\x9ALLER"), "M\x9aLLER");     // an escape, as before
  for (const char* bad : {"\xE2\x82\xAC", "\\x9", "a\tb"})
    EXPECT_EQ(bytes_of_text(bad), std::nullopt);
}

TEST(TextForm, CaseFoldsByTheCodePage) {
  EXPECT_EQ(fold_case("jos\x82 \x84\x94\x81"), "JOS\x90 \x8E\x99\x9A");
  EXPECT_EQ(fold_case("\xE1"), "\xE1");  // sharp s has no capital in the page
}

}  // namespace
}  // namespace quorvane::editor
