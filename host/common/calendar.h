// The calendar of the programs: days as plain numbers, the Gregorian rules,
// and the local date of now as the meter dates its records. Every program
// and every view counts days with these, so that a leap year is decided in
// one place.
#pragma once

#include <cstdint>
#include <string>

#include "module/mobile_api.h"

namespace wanmeter::host {

// A calendar day as a count of days since 1970-01-01, so that a cycle's
// length and the days left are plain differences.
using DayNumber = std::int32_t;

struct CivilDate {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
};

bool IsLeapYear(int year);
// The days of `month` (1..12) of `year`.
int DaysInMonth(int year, int month);
// Whether `date` names a real day (year 1601 to 30827).
bool IsRealDate(const CivilDate& date);
DayNumber ToDayNumber(const CivilDate& date);
CivilDate ToCivil(DayNumber day);
// "2026-03-01".
std::string IsoDate(DayNumber day);

// The local date of now, as the meter dates its record.
SYSTEMTIME LocalDay();
// The local date and time of now, to the second, with the day of the week.
SYSTEMTIME LocalNow();

}  // namespace wanmeter::host
