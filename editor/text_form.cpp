#include "editor/text_form.h"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "editor/values.h"
#include "platform/console.h"

namespace quorvane::editor {
namespace {

// Decodes one UTF-8 sequence at `i`; returns U+FFFD for a malformed one and moves past it.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i++]);
  if (c < 0x80) return c;
  // The lead byte tells how many bytes follow: 0xC3 gives 1. A stray continuation byte (0x80 to
  // 0xBF) gives -1.
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
  if (extra < 0 || c > 0xF4) return 0xFFFD;
  // The mask keeps the lead byte's payload bits. For é (0xC3 0xA9) that is 0x03, then 0x03 << 6 |
  // 0x29 = 0xE9.
  char32_t cp = c & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    // The offending byte is not consumed, so decoding resumes there and a valid character after a
    // broken one is not swallowed.
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  return cp;
}

std::string from_codeset(std::string_view text, const std::string& codeset) {
  iconv_t cd = iconv_open("UTF-8", codeset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    throw Refusal("cannot read text of the locale's encoding " + codeset + "; use --raw");
  }
  std::string in(text), out(text.size() * 4 + 4, '\0');
  char* ip = in.data();
  char* op = out.data();
  std::size_t il = in.size(), ol = out.size();
  const std::size_t rc = iconv(cd, &ip, &il, &op, &ol);
  // Closed before the result is tested, so the throw below does not leak the descriptor.
  iconv_close(cd);
  if (rc == static_cast<std::size_t>(-1)) {
    throw Refusal("\"" + escape_bytes(text) + "\" is not text of the locale's encoding " + codeset);
  }
  // iconv counts ol down as it writes, so the difference is the length of the converted text.
  out.resize(out.size() - ol);
  return out;
}

std::string code_point_name(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

}  // namespace

TextForm TextForm::from_locale(bool raw, bool terminal) {
  TextForm form;
  form.raw = raw;
  const std::string codeset = nl_langinfo(CODESET);
  form.utf8_locale = codeset == "UTF-8";
  if (codeset != "ANSI_X3.4-1968" && codeset != "ASCII") form.codeset = codeset;
  form.characters_out = !raw && terminal && form.utf8_locale;
  form.characters = !raw && form.utf8_locale;
  return form;
}

int cp437_byte_of(char32_t cp) {
  static const std::map<char32_t, int> inverse = [] {
    // Built on the first call and kept. Counting down lets the lower byte win wherever two bytes
    // show as the same character.
    std::map<char32_t, int> m;
    // Byte 0 shows as a blank too; a typed blank is byte 32.
    for (int b = 255; b >= 1; --b) {
      const std::string utf8 = cp437_to_utf8(static_cast<unsigned char>(b), true);
      std::size_t i = 0;
      m[next_code_point(utf8, i)] = b;
    }
    return m;
  }();
  auto it = inverse.find(cp);
  return it == inverse.end() ? -1 : it->second;
}

std::string typed_text(std::string_view argument, const TextForm& form, std::string_view what) {
  if (form.raw) {
    // The form --raw prints: code page 437 bytes, \xHH for any byte (bytes given as they
    // are, by a script that has them, are taken as they are).
    const bool printable = std::all_of(argument.begin(), argument.end(), [](char c) {
      return static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) <= 126;
    });
    if (!printable) return std::string(argument);
    std::optional<std::string> bytes = unescape_bytes(argument);
    if (!bytes) {
      throw Refusal(std::string(what) + ": \"" + escape_bytes(argument) +
                    "\" is not --raw text (printable ASCII, \\xHH for other bytes, \\\\ for \\)");
    }
    return *bytes;
  }
  std::string utf8;
  if (form.utf8_locale) {
    utf8 = std::string(argument);
  } else if (!form.codeset.empty()) {
    utf8 = from_codeset(argument, form.codeset);
  } else {
    for (char c : argument) {
      if (static_cast<unsigned char>(c) >= 0x80) {
        throw Refusal(std::string(what) + ": \"" + escape_bytes(argument) +
                      "\" is not ASCII, the locale's encoding; set a UTF-8 locale or use --raw");
      }
    }
    return std::string(argument);
  }
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t at = i;
    const char32_t cp = next_code_point(utf8, i);
    const int b = cp < 0x80 ? static_cast<int>(cp) : cp437_byte_of(cp);
    if (b < 0) {
      const std::string character = utf8.substr(at, i - at);
      if (cp == 0xFFFD) {
        throw Refusal(std::string(what) + ": \"" + escape_bytes(character) +
                      "\" is not UTF-8, the locale's encoding");
      }
      throw Refusal(std::string(what) + ": \"" + character + "\" (" + code_point_name(cp) +
                    ") has no code page 437 form");
    }
    out += static_cast<char>(b);
  }
  return out;
}

std::string shown_text(std::string_view bytes, const TextForm& form) {
  if (!form.characters) return escape_bytes(bytes);
  return cp437_to_utf8(bytes, true);
}

std::string text_of_bytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80)
      out += cp437_to_utf8(c, true);
    else
      out += escape_bytes(std::string_view(&ch, 1));
  }
  return out;
}

std::optional<std::string> bytes_of_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      // An escape: "\\" or "\xHH".
      const std::size_t length = i + 1 < text.size() && text[i + 1] == '\\' ? 2 : 4;
      std::optional<std::string> byte = unescape_bytes(text.substr(i, length));
      if (!byte || byte->size() != 1) return std::nullopt;
      out += *byte;
      i += length;
    } else if (c < 0x80) {
      if (c < 32 || c == 127) return std::nullopt;
      out += text[i++];
    } else {
      const char32_t cp = next_code_point(text, i);
      const int b = cp == 0xFFFD ? -1 : cp437_byte_of(cp);
      if (b < 0) return std::nullopt;
      out += static_cast<char>(b);
    }
  }
  return out;
}

std::string fold_case(std::string_view bytes) {
  // Lower-case letters of the page and their capitals (ç ü é ä å æ ö ñ).
  static constexpr unsigned char kPairs[][2] = {{0x87, 0x80}, {0x81, 0x9A}, {0x82, 0x90},
                                                {0x84, 0x8E}, {0x86, 0x8F}, {0x91, 0x92},
                                                {0x94, 0x99}, {0xA4, 0xA5}};
  // Bytes are replaced one for one, so the length is kept; é (0x82) becomes 0x90, and a letter
  // with no pair stays as it is.
  std::string out(bytes);
  for (char& ch : out) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 'a' && c <= 'z') {
      ch = static_cast<char>(c - 'a' + 'A');
      continue;
    }
    for (const auto& pair : kPairs) {
      if (c == pair[0]) ch = static_cast<char>(pair[1]);
    }
  }
  return out;
}

}  // namespace quorvane::editor
