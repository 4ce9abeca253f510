/*
 * Keeps a simulated wall clock and a monotonic counter that stand still until a test moves them.
 * Advance moves both under the mutex, carrying the wall clock over day, month and year ends
 * through a day count, then tells the attached kernel that time has changed. SetWallClock changes
 * the wall time alone, so a test can make it jump while the monotonic counter runs on.
 */
#include "platform/sim/sim_machine.h"

namespace wanmeter::platform::sim {

namespace {

// Day of the week for a Gregorian date, 0 = Sunday (Sakamoto's method).
int DayOfWeek(int year, int month, int day) {
  static const int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count with the year before, so a leap day falls at that year's end. For
  // 2026-05-01 the sum is 2026 + 506 - 20 + 5 + 0 + 1 = 2518, which leaves 5, a Friday.
  if (month < 3) year -= 1;
  return (year + year / 4 - year / 100 + year / 400 + offsets[month - 1] +
          day) %
         7;
}

// Days since 1970-01-01 of a Gregorian date, and back (Hinnant's method).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // Years run from March here, which puts the leap day last. 1970-01-01 becomes year 1969, so era
  // 4, year 369 of the era and day 306; that makes 135080 + 4 * 146097 - 719468 = 0.
  y -= m <= 2;
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t* y, int* m, int* d) {
  z += 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. Day 0 has doe 135080, so (135080 - 92 + 3 - 0)
  // / 365 gives year 369 of the era.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

// The wall clock `ms` later. A wall clock that a test set to no real date
// stays as it is.
SYSTEMTIME AddMilliseconds(const SYSTEMTIME& t, std::uint64_t ms) {
  if (t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 || t.wDay > 31 ||
      t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59 ||
      t.wMilliseconds > 999) {
    return t;
  }
  constexpr std::uint64_t kDayMs = 86400000;
  // Under two days in all, as both parts are below one. 23:59:59.500 plus 1000 ms gives 86400500,
  // which carries one day and leaves 00:00:00.500.
  std::uint64_t in_day =
      ((t.wHour * 60u + t.wMinute) * 60u + t.wSecond) * 1000u +
      t.wMilliseconds + ms % kDayMs;
  std::int64_t days = DaysFromCivil(t.wYear, t.wMonth, t.wDay) +
                      static_cast<std::int64_t>(ms / kDayMs + in_day / kDayMs);
  in_day %= kDayMs;
  std::int64_t year;
  int month, day;
  CivilFromDays(days, &year, &month, &day);
  SYSTEMTIME out;
  out.wYear = static_cast<std::uint16_t>(year);
  out.wMonth = static_cast<std::uint16_t>(month);
  out.wDay = static_cast<std::uint16_t>(day);
  // 1970-01-01 was a Thursday.
  out.wDayOfWeek = static_cast<std::uint16_t>(((days % 7) + 11) % 7);
  out.wHour = static_cast<std::uint16_t>(in_day / 3600000);
  out.wMinute = static_cast<std::uint16_t>(in_day / 60000 % 60);
  out.wSecond = static_cast<std::uint16_t>(in_day / 1000 % 60);
  out.wMilliseconds = static_cast<std::uint16_t>(in_day % 1000);
  return out;
}

}  // namespace

SYSTEMTIME MakeTime(int year, int month, int day, int hour, int minute,
                    int second) {
  SYSTEMTIME t;
  t.wYear = static_cast<std::uint16_t>(year);
  t.wMonth = static_cast<std::uint16_t>(month);
  // A month outside 1 to 12 would index past the offsets table, so such a date gets weekday 0.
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

ClockSync SimClock::SyncState() {
  std::lock_guard<std::mutex> hold(mutex_);
  return sync_;
}

void SimClock::SetSyncState(ClockSync state) {
  std::lock_guard<std::mutex> hold(mutex_);
  sync_ = state;
}

void SimClock::SetWallClock(const SYSTEMTIME& now) {
  std::lock_guard<std::mutex> hold(mutex_);
  wall_ = now;
}

void SimClock::Advance(std::uint64_t ms) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    monotonic_ms_ += ms;
    wall_ = AddMilliseconds(wall_, ms);
  }
  // Outside the clock's lock: the kernel reads the clock under its own.
  if (kernel_ != nullptr) kernel_->TimeChanged();
}

}  // namespace wanmeter::platform::sim
