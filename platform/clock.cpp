#include "platform/clock.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <utility>

#include "platform/system_calls.h"

namespace quorvane {

namespace {

std::function<LocalTime()>& test_clock() {
  static std::function<LocalTime()> clock;
  return clock;
}

}  // namespace

LocalTime now() {
  if (test_clock()) return test_clock()();
  const std::time_t t = os::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

void set_clock_for_testing(std::function<LocalTime()> clock) { test_clock() = std::move(clock); }

std::string date_text(const LocalTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", t.month, t.day, t.year);
  return buf;
}

std::string time_text(const LocalTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return buf;
}

double monotonic_seconds() {
  timespec ts{};
  os::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void pause_seconds(double seconds) {
  if (!(seconds > 0)) return;
  const double whole = std::floor(seconds);
  timespec left{static_cast<std::time_t>(whole), static_cast<long>((seconds - whole) * 1e9)};
  timespec pause = left;
  while (os::nanosleep(&pause, &left) != 0 && errno == EINTR) pause = left;
}

}  // namespace quorvane
