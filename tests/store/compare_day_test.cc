#include "store/compare_day.h"

#include <gtest/gtest.h>

#include "platform/sim/sim_machine.h"

namespace wanmeter {
namespace {

using platform::sim::MakeTime;

struct DayCase {
  SYSTEMTIME first;
  SYSTEMTIME second;
  int expected;
};

TEST(CompareDay, ComparesYearMonthDayOnly) {
  SYSTEMTIME late_evening = MakeTime(2026, 5, 3, 23, 59);
  SYSTEMTIME midnight = MakeTime(2026, 5, 3, 0, 0);
  midnight.wDayOfWeek = 6;  // a different day of week changes nothing
  SYSTEMTIME big_fields = MakeTime(2026, 5, 3);
  big_fields.wMonth = 0xFFFF;  // compared as unsigned, not validated
  const DayCase cases[] = {
      {MakeTime(2026, 5, 3), MakeTime(2026, 5, 2), 1},
      {MakeTime(2026, 5, 2), MakeTime(2026, 5, 3), -1},
      {MakeTime(2025, 12, 31), MakeTime(2026, 1, 1), -1},
      {MakeTime(2026, 6, 1), MakeTime(2026, 5, 31), 1},
      {late_evening, midnight, 0},
      {big_fields, MakeTime(2026, 12, 31), 1},
  };
  for (const DayCase& c : cases) {
    EXPECT_EQ(CompareDay(c.first, c.second), c.expected)
        << c.first.wYear << "-" << c.first.wMonth << "-" << c.first.wDay << " vs " << c.second.wYear << "-"
        << c.second.wMonth << "-" << c.second.wDay;
  }
}

}  // namespace
}  // namespace wanmeter
