// Values as the sysop types them and as exports carry them: refusals, exact number texts,
// escaped byte fields, expire dates and the FIELD=VALUE assignments of `set`.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/member_record.h"

namespace quorvane::editor {

// An operation the editor will not carry out (bad input, a value that does not fit, a name
// that matches nobody); what() is the one line shown. Nothing has been written.
class Refusal : public std::runtime_error {
 public:
  explicit Refusal(const std::string& line) : std::runtime_error(line) {}
};

// A command line the editor cannot take (a word missing or too many); exit status 2.
class UsageError : public Refusal {
 public:
  explicit UsageError(const std::string& line) : Refusal(line) {}
};

// A number typed in full ("12", "-3.5", "1e3"); nullopt for anything else, trailing text
// and non-finite values included.
std::optional<double> parse_number(std::string_view text);

// The text of a double that parses back to the same 64 bits: the shortest decimal for a
// finite value, "inf" / "-inf", and "nan:" + the 16 hex digits of a NaN's bits.
std::string exact_double_text(double value);
std::optional<double> parse_exact_double(std::string_view text);

// A byte field as printable ASCII: bytes 32..126 as they are except "\" (written "\\"),
// every other byte as "\xHH". unescape_bytes is its inverse; nullopt for a bad escape.
std::string escape_bytes(std::string_view bytes);
std::optional<std::string> unescape_bytes(std::string_view text);

// "YYYY-MM-DD" to the YYYYMMDD number, "never" to 0; nullopt for anything else or a date
// that is not on the calendar.
std::optional<double> parse_expire_date(std::string_view text);
// The expire date as "YYYY-MM-DD", "never" for 0, the raw number when it is no date.
std::string expire_date_text(double expire_date);

// The level or status held in an expiry field (stored value less 90,000,000), when it fits.
std::optional<std::int16_t> expiry_value(double stored);

// Applies one FIELD=VALUE of `set` to the record; throws Refusal naming the field and the
// value when the field is unknown or the value does not fit it.
void apply_assignment(MemberRecord& record, std::string_view assignment);

}  // namespace quorvane::editor
