// The system clock as the programs use it: local date and time as DOS texts. Tests install
// a fixed clock.
#pragma once

#include <ctime>
#include <functional>
#include <string>

namespace quorvane {

struct LocalTime {
  int year, month, day, hour, minute, second;
};

// The current local time (or the test clock's).
LocalTime now();
// Replaces the clock for tests; an empty function restores the system clock.
void set_clock_for_testing(std::function<LocalTime()> clock);

std::string date_text(const LocalTime& t);  // MM-DD-YYYY
std::string time_text(const LocalTime& t);  // HH:MM:SS

// Seconds on a clock that neither midnight nor clock changes move.
double monotonic_seconds();

// Waits `seconds` (nothing for zero or less), on to the end after a signal.
void pause_seconds(double seconds);

}  // namespace quorvane
