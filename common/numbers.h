// Numbers as the board's files hold them: the numeric value of a text, the two text forms
// of a number, rounding halves to even, and the one rule for values that do not fit 16 bits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// Blanks, tabs and line feeds are skipped wherever they stand; then an optional sign,
// digits, a decimal point with digits and an exponent (E or D) are read up to the first
// character that cannot continue the number. &H and &O read hexadecimal and octal.
// A text without a number is 0.
double numeric_value(std::string_view text);

// Whether the text holds a number at all (a digit read by numeric_value).
bool has_number(std::string_view text);

// The two text forms: plain (no blanks), or one leading blank for a value that is not
// negative (a minus sign otherwise).
enum class NumberForm { kPlain, kLeadingBlank };

// Single precision: up to 7 significant digits, E exponent where needed.
std::string single_text(float value, NumberForm form);
// Double precision: up to 16 significant digits, D exponent where needed.
std::string double_text(double value, NumberForm form);
// Double precision as the old-member line writes it: a whole value as its full digits, never
// with a point or an exponent (12345678901234568, 10000000000000000), so that reading the
// text back gives the same double; any other value as double_text.
std::string whole_double_text(double value, NumberForm form);

// To the nearest whole number, halves to the even neighbour.
double round_half_even(double value);

// A value rounded to a whole number for a 16-bit field, or nullopt when it does not fit
// (out of range, NaN or infinite). Never wraps.
std::optional<std::int16_t> fit_int16(double value);

// The one rule for a value that does not fit a 16-bit field: the field keeps `old_value`
// and `refused` (when given) is set. Returns the value to store.
std::int16_t store_int16(double value, std::int16_t old_value, bool* refused = nullptr);

}  // namespace quorvane
