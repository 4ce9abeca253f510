#include "platform/sim/sim_machine.h"

namespace wanmeter::platform::sim {

namespace {

// Day of the week for a Gregorian date, 0 = Sunday (Sakamoto's method).
int DayOfWeek(int year, int month, int day) {
  static const int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (month < 3) year -= 1;
  return (year + year / 4 - year / 100 + year / 400 + offsets[month - 1] +
          day) % 7;
}

}  // namespace

SYSTEMTIME MakeTime(int year, int month, int day, int hour, int minute,
                    int second) {
  SYSTEMTIME t;
  t.wYear = static_cast<std::uint16_t>(year);
  t.wMonth = static_cast<std::uint16_t>(month);
  t.wDayOfWeek = static_cast<std::uint16_t>(
      month >= 1 && month <= 12 ? DayOfWeek(year, month, day) : 0);
  t.wDay = static_cast<std::uint16_t>(day);
  t.wHour = static_cast<std::uint16_t>(hour);
  t.wMinute = static_cast<std::uint16_t>(minute);
  t.wSecond = static_cast<std::uint16_t>(second);
  t.wMilliseconds = 0;
  return t;
}

SimClock::SimClock() : wall_(MakeTime(2026, 5, 1)) {}

SYSTEMTIME SimClock::LocalTime() {
  std::lock_guard<std::mutex> hold(mutex_);
  return wall_;
}

std::uint64_t SimClock::MonotonicMs() {
  std::lock_guard<std::mutex> hold(mutex_);
  return monotonic_ms_;
}

void SimClock::SetWallClock(const SYSTEMTIME& now) {
  std::lock_guard<std::mutex> hold(mutex_);
  wall_ = now;
}

void SimClock::Advance(std::uint64_t ms) {
  std::lock_guard<std::mutex> hold(mutex_);
  monotonic_ms_ += ms;
}

}  // namespace wanmeter::platform::sim
