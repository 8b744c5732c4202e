// Names and texts are code page 437 bytes; the sysop types and reads them in the locale's
// encoding. What is typed is converted to code page 437 before it is compared or stored,
// and what is shown goes out as the terminal's characters, or escaped for scripts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::editor {

// How this run reads and shows text. `raw`: arguments are code page 437 bytes as given and
// output is escaped (escape_bytes), byte for byte.
struct TextForm {
  bool raw = false;
  bool utf8_locale = false;     // the locale's encoding is UTF-8
  std::string codeset;          // the locale's encoding by name ("" for ASCII)
  bool characters_out = false;  // output is a terminal that shows the characters (tables aligned)
  bool characters = false;      // text is shown as the locale's characters (terminal, pipe, file)

  // From the process's locale (setlocale must have run); `terminal`: standard output is one.
  static TextForm from_locale(bool raw, bool terminal);
};

// Text typed on the command line as code page 437 bytes; throws Refusal naming a character
// that has no code page 437 form (`what` names the argument).
std::string typed_text(std::string_view argument, const TextForm& form, std::string_view what);

// Code page 437 bytes for the sysop's eyes: the terminal's characters (control bytes as
// their glyphs) or, for scripts, printable ASCII escapes.
std::string shown_text(std::string_view bytes, const TextForm& form);

// A byte field as UTF-8 text that reads back to the same bytes (exports, whatever the
// locale): bytes 32..126 as they are except "\" (written "\\"), bytes 128..255 as their code
// page 437 characters, every other byte as "\xHH".
std::string text_of_bytes(std::string_view bytes);
// Its inverse, which also takes "\xHH" for any byte and every character of the page (a name
// typed into a spreadsheet cell); nullopt for a bad escape or a character the page lacks.
std::optional<std::string> bytes_of_text(std::string_view text);

// Upper case by code page 437 (a-z and the accented letters that have a capital in the page),
// so that "josé" names JOSÉ.
std::string fold_case(std::string_view bytes);

// The code page 437 byte of a Unicode character; -1 when the page has none.
int cp437_byte_of(char32_t code_point);

}  // namespace quorvane::editor
