/*
 * Builds one-line entries for two list files out of typed words, throwing Refusal instead of
 * returning a line that would read back differently. Text fields are trimmed and checked one at a
 * time, and numbers are parsed and written out again. Each line is then joined with its own
 * separator, "|" or ":".
 */
#include "editor/list_files.h"

#include "common/numbers.h"
#include "common/text.h"
#include "editor/values.h"

namespace quorvane::editor {
namespace {

bool has_control_byte(std::string_view s) {
  for (char c : s) {
    // Where char is signed, bytes from 128 up are negative and would count as control bytes
    // without the cast.
    auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) return true;
  }
  return false;
}

// The field as the door will read it back (the line is trimmed, so the fields are too).
std::string plain_field(const char* what, std::string_view value, char separator) {
  std::string field = trim(value);
  if (field.empty()) throw Refusal(std::string(what) + " is empty");
  if (has_control_byte(field)) throw Refusal(std::string(what) + " holds a control character");
  if (field.find(separator) != std::string::npos) {
    throw Refusal(std::string(what) + " may not hold \"" + separator + "\"");
  }
  return field;
}

std::string amount(const char* what, std::string_view text, double* value) {
  std::optional<double> v = parse_number(trim(text));
  if (!v || *v < 0)
    throw Refusal(std::string(what) + ": \"" + std::string(text) +
                  "\" is not a number of 0 or more");
  *value = *v;
  return double_text(*v, NumberForm::kPlain);
}

}  // namespace

std::string queue_line(std::string_view name, std::string_view path, std::string_view description,
                       bool delete_after_send) {
  return plain_field("the name", name, '|') + "|" + plain_field("the path", path, '|') + "|" +
         plain_field("the description", description, '|') + "|" + (delete_after_send ? "Y" : "N") +
         "|";
}

std::string removal_line(std::string_view name, std::string_view files, std::string_view kilobytes,
                         std::string_view note) {
  double file_count = 0, kb = 0;
  std::string line = plain_field("the name", name, ':') + ":" +
                     amount("FILES", files, &file_count) + ":" + amount("KB", kilobytes, &kb) + ":";
  // amount has filled both numbers while the line was built, so this test must follow it.
  if (file_count == 0 && kb == 0) throw Refusal("nothing to remove: FILES and KB are both 0");
  // The note comes last, so it may be empty or hold ":" without shifting another field.
  if (has_control_byte(note)) throw Refusal("the note holds a control character");
  return line + trim(note);
}

}  // namespace quorvane::editor
