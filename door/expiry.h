// The expiry check: once per call it shows the member's expire date and, when the date has
// passed, changes level, status and ratio to the values stored for that moment; inside the
// warning window it leaves the caller a reminder notice instead.
#pragma once

#include <optional>
#include <string>

namespace quorvane {

struct CallState;

// Julian day number (Fliegel-Van Flandern); the difference of two is the days between them.
long long day_number(long long year, long long month, long long day);

// A YYYYMMDD date split through its digits: the first four, the fifth and sixth, the last
// two. Dates are not validated; short texts give short parts.
struct DateParts {
  std::string year;
  std::string month;
  std::string day;
};
DateParts split_date(double yyyymmdd);

// Day number of a YYYYMMDD date, from its split digits.
long long date_day_number(double yyyymmdd);

// "MM-DD-YYYY".
std::string shown_date(double yyyymmdd);

// Shows the "Expire Date" line and applies an expiry or a warning (see the header comment).
// Changes only the member record and door lines held in `state`.
void expiry_check(CallState& state);

}  // namespace quorvane
