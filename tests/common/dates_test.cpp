// The date rules shared by the door and the editor: day numbers, the digit split of a
// stored date, calendar dates, days between and today's number.
#include "common/dates.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace quorvane {
namespace {

TEST(DayNumber, KnownDayAndDaysBetweenDates) {
  EXPECT_EQ(day_number(2000, 1, 1), 2451545);
  struct Case {
    double later, earlier;
    long long days;
  };
  const Case cases[] = {
      {19940301, 19940228, 1},
      {19940201, 19940131, 1},
      {19960301, 19960228, 2},
      {19940315, 19940310, 5},
      {21000301, 21000228, 1},
      {20000301, 20000228, 2},
      {20010101, 20001231, 1},
      {19940315, 19940315, 0},
      // Not validated: February 31st is March 3rd, month 0 of 1995 is November 30th, 1994.
      {19940231, 19940301, 2},
      {19950000, 19941231, -31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.later) + " - " + std::to_string(c.earlier));
    EXPECT_EQ(date_day_number(c.later) - date_day_number(c.earlier), c.days);
  }
}

TEST(DateSplit, DigitsGiveYearMonthDayAndTheShownDate) {
  EXPECT_EQ(shown_date(19940315), "03-15-1994");
  const DateParts parts = split_date(20261222);
  EXPECT_EQ(parts.year, "2026");
  EXPECT_EQ(parts.month, "12");
  EXPECT_EQ(parts.day, "22");
  // Short and odd dates split without failing.
  EXPECT_EQ(shown_date(123), "-23-123");
  EXPECT_NO_THROW(date_day_number(1e300));
}

TEST(Dates, DaysBetweenByArithmetic) {
  EXPECT_EQ(day_number(2000, 1, 1), 2451545);
  EXPECT_EQ(days_between(19940228, 19940301), 1);
  EXPECT_EQ(days_between(19960228, 19960301), 2);
  EXPECT_EQ(days_between(20260101, 1e300), std::numeric_limits<long>::max());
}

TEST(Dates, TodayNumberFromTheClock) {
  EXPECT_EQ(today_number(LocalTime{1994, 3, 5, 7, 8, 9}), 19940305);
}

}  // namespace
}  // namespace quorvane
