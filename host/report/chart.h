// The picture of the usage: a bar chart of days, received and sent stacked,
// drawn as SVG. The page embeds it and `wanmeter chart` writes it to a file;
// both call RenderChart.
//
// Each day of the span is one <g class="day"> with data-date,
// data-received and data-sent (bytes) and a <title> for the pointer, so that
// a reader of the SVG finds the figures as well as the bars.
#pragma once

#include <string>
#include <vector>

#include "host/report/figures.h"
#include "host/common/format.h"

namespace wanmeter::host {

// The longest span the day chart draws.
inline constexpr int kMaxChartDays = 3660;

struct ChartSpan {
  DayNumber first = 0;     // the first day drawn
  DayNumber last = 0;      // the last day that has a bar
  DayNumber axis_end = 0;  // the axis runs on to this day (a cycle's end), >= last
};

// Both spans end today, or on the newest of `days` when that is dated
// later (CollectDays): such a day is drawn, not left out.
// The last `count` days.
ChartSpan LastDays(const std::vector<DayFigures>& days, DayNumber today, int count);
// The billing cycle `cycle` so far, its axis to the cycle's end.
ChartSpan CycleDays(const std::vector<DayFigures>& days, const Period& cycle, DayNumber today);

// The chart of `days` (ascending, one entry per day; days without an entry
// have no traffic) over `span`, headed `title`, sizes in `units`.
std::string RenderChart(const std::vector<DayFigures>& days, const ChartSpan& span, const std::string& title,
                        UnitStyle units);

// `text` with &, <, >, " and ' as XML entities.
std::string EscapeXml(const std::string& text);

}  // namespace wanmeter::host
