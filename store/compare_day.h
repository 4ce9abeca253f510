// Calendar-day comparison of two local times. It lives with the store, whose
// history is sorted by it; the day change, the start-up catch-up and the
// date range of the recorded days use the same comparison from above.
#pragma once

#include "module/mobile_api.h"

namespace wanmeter {

// Compares the calendar dates of `first` and `second`: wYear, then wMonth,
// then wDay, each as the unsigned 16-bit number stored, without checking that
// the fields form a valid date. Returns 1 when `first` lies on a later day,
// -1 when on an earlier day, 0 on the same day. The day of the week and the
// time of day play no part.
int CompareDay(SYSTEMTIME first, SYSTEMTIME second);

}  // namespace wanmeter
