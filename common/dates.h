// Dates as the files hold them: a YYYYMMDD number in a double (0 = none), the whole-day
// number that counts the days between two of them, and today's number from the clock.
#pragma once

#include <limits>
#include <optional>
#include <string>

#include "platform/clock.h"

namespace quorvane {

// Julian day number (Fliegel-Van Flandern); the difference of two is the days between them.
long long day_number(long long year, long long month, long long day);

// Days in the month of the Gregorian calendar (month 1 to 12).
int days_in_month(long long year, long long month);

// A YYYYMMDD date split through the digits of its text: the first four, the fifth and
// sixth, the last two. Dates are not validated; short texts give short parts.
struct DateParts {
  std::string year;
  std::string month;
  std::string day;
};
DateParts split_date(double yyyymmdd);

// Day number of a YYYYMMDD date, from its split digits.
long long date_day_number(double yyyymmdd);

// "MM-DD-YYYY" from the split digits.
std::string shown_date(double yyyymmdd);

// The one rule of a valid date: a year from 1000 to 9999, a month from 1 to 12 and a day of
// that month of the Gregorian calendar.
bool is_calendar_day(long long year, long long month, long long day);

// A whole YYYYMMDD number from 10000101 that names a day of the calendar (is_calendar_day), split
// by arithmetic; nullopt for anything else.
struct CalendarDate {
  long long year, month, day;
};
std::optional<CalendarDate> calendar_date(double yyyymmdd);

// Days from `today` to `date` (both YYYYMMDD), split by arithmetic; a number outside 0 to
// 99,999,999 lies beyond any window (the largest long).
long days_between(double today, double date);

// Today as the number YYYYMMDD, built from the MM-DD-YYYY date text.
double today_number(const LocalTime& t);

}  // namespace quorvane
