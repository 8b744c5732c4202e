#include "common/dates.h"

#include <algorithm>
#include <cmath>

#include "common/numbers.h"

namespace quorvane {
namespace {

// Whole part of a date component; out-of-range texts (an exponent in a stored date) are
// held to a range the day number can compute without overflow.
long long whole_part(double value) {
  // Checked first, because clamp lets a NaN through and converting that to an integer is
  // undefined.
  if (!std::isfinite(value)) return 0;
  constexpr double kLimit = 1e12;
  return static_cast<long long>(std::trunc(std::clamp(value, -kLimit, kLimit)));
}

}  // namespace

long long day_number(long long year, long long month, long long day) {
  // Integer division makes this -1 for January and February and 0 for later months, so those two
  // count as the end of the previous year and a leap day falls last. 2000-01-01 gives 2451545.
  const long long a = (month - 14) / 12;
  return day - 32075 + 1461 * (year + 4800 + a) / 4 + 367 * (month - 2 - 12 * a) / 12 -
         3 * ((year + 4900 + a) / 100) / 4;
}

// The month indexes the table unchecked; calendar_date tests its range before calling.
int days_in_month(long long year, long long month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

DateParts split_date(double yyyymmdd) {
  const std::string digits = double_text(yyyymmdd, NumberForm::kPlain);
  DateParts parts;
  parts.year = digits.substr(0, 4);
  if (digits.size() > 4) parts.month = digits.substr(4, 2);
  // Taken from the end, so it can overlap the month: the text 2024315 gives month 31 and day 15.
  parts.day = digits.size() >= 2 ? digits.substr(digits.size() - 2) : digits;
  return parts;
}

long long date_day_number(double yyyymmdd) {
  const DateParts parts = split_date(yyyymmdd);
  return day_number(whole_part(numeric_value(parts.year)), whole_part(numeric_value(parts.month)),
                    whole_part(numeric_value(parts.day)));
}

std::string shown_date(double yyyymmdd) {
  const DateParts parts = split_date(yyyymmdd);
  return parts.month + "-" + parts.day + "-" + parts.year;
}

bool is_calendar_day(long long year, long long month, long long day) {
  return year >= 1000 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= days_in_month(year, month);
}

std::optional<CalendarDate> calendar_date(double date) {
  if (!(date >= 10000101 && date <= 99991231 && date == std::floor(date))) return std::nullopt;
  const auto n = static_cast<long long>(date);
  const CalendarDate d{n / 10000, n / 100 % 100, n % 100};
  if (!is_calendar_day(d.year, d.month, d.day)) return std::nullopt;
  return d;
}

// Negative when `date` is earlier: from 20240301 to 20240228 is -2. A date of 0 passes the range
// check and counts as long past.
long days_between(double today, double date) {
  if (!(date >= 0 && date < 1e8) || !(today >= 0 && today < 1e8))
    return std::numeric_limits<long>::max();
  auto split = [](double v) {
    const auto n = static_cast<long long>(v);
    return day_number(n / 10000, n / 100 % 100, n % 100);
  };
  return static_cast<long>(split(date) - split(today));
}

double today_number(const LocalTime& t) {
  const std::string d = date_text(t);  // MM-DD-YYYY
  // 03-15-2024 becomes 20240315.
  return numeric_value(d.substr(d.size() - 4) + d.substr(0, 2) + d.substr(3, 2));
}

}  // namespace quorvane
