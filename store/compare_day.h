// Calendar-day comparison of two local times. It lives with the store, whose
// history is sorted by it; the day change, the start-up catch-up and the
// date range of the recorded days use the same comparison from above.
#pragma once

#include <cstdint>

#include "module/mobile_api.h"

namespace wanmeter {

// Compares the calendar dates of `first` and `second`: wYear, then wMonth,
// then wDay, each as the unsigned 16-bit number stored, without checking that
// the fields form a valid date. Returns 1 when `first` lies on a later day,
// -1 when on an earlier day, 0 on the same day. The day of the week and the
// time of day play no part.
int CompareDay(SYSTEMTIME first, SYSTEMTIME second);

// The first year of a day that the meter files traffic under. A clock that
// reads an earlier one has not been set (a board without a real-time clock
// starts at 1970), and its day names no day of the meter's.
inline constexpr std::uint16_t kFirstPlausibleYear = 2000;

// Whether `date` can name a day the meter counted: from kFirstPlausibleYear.
inline bool IsPlausibleDay(const SYSTEMTIME& date) {
  return date.wYear >= kFirstPlausibleYear;
}

}  // namespace wanmeter
