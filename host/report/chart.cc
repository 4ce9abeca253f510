#include "host/report/chart.h"

#include <algorithm>
#include <cstdio>

namespace wanmeter::host {

namespace {

constexpr double kWidth = 900, kHeight = 260;
constexpr double kLeft = 72, kRight = 12, kTop = 34, kBottom = 30;
constexpr int kGridLines = 4;
constexpr std::uint64_t kLowestScale = 1 << 20;
constexpr char kReceivedColour[] = "#2f6fdf";
constexpr char kSentColour[] = "#f0a020";

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// The value of one grid step: 1, 2 or 5 times a power of ten of the unit
// the labels are in, so that kGridLines steps reach `highest`.
double GridStep(std::uint64_t highest, UnitStyle units) {
  const double base = units == UnitStyle::kIec ? 1024.0 : 1000.0;
  double unit = 1;
  while (unit * base <= static_cast<double>(highest) && unit < 1e18) unit *= base;
  const double value = static_cast<double>(highest) / unit;
  for (double decade = 1;; decade *= 10) {
    for (double step : {1.0, 2.0, 5.0}) {
      if (step * decade * kGridLines >= value) return step * decade * unit;
    }
  }
}

}  // namespace

std::string EscapeXml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

ChartSpan LastDays(const std::vector<DayFigures>& days, DayNumber today, int count) {
  const DayNumber last = days.empty() ? today : std::max(today, days.back().day);
  return ChartSpan{last - std::max(count, 1) + 1, last, last};
}

ChartSpan CycleDays(const std::vector<DayFigures>& days, const Period& cycle, DayNumber today) {
  DayNumber last = today;
  for (auto it = days.rbegin(); it != days.rend() && it->day > today; ++it) {
    if (it->day <= cycle.end) last = std::max(last, it->day);
  }
  return ChartSpan{cycle.start, std::min(last, cycle.end), cycle.end};
}

std::string RenderChart(const std::vector<DayFigures>& days, const ChartSpan& span, const std::string& title,
                        UnitStyle units) {
  const int slots = std::max(span.axis_end - span.first + 1, 1);
  std::vector<DayFigures> shown;
  for (DayNumber day = span.first; day <= span.last; ++day) shown.push_back(DayFigures{day, 0, 0});
  for (const DayFigures& d : days) {
    if (d.day >= span.first && d.day <= span.last) {
      DayFigures& slot = shown[d.day - span.first];
      slot.received = SaturatingAdd(slot.received, d.received);
      slot.sent = SaturatingAdd(slot.sent, d.sent);
    }
  }
  // An empty or nearly empty span still gets a scale a person reads as
  // little traffic.
  std::uint64_t highest = kLowestScale;
  for (const DayFigures& d : shown) highest = std::max(highest, d.Total());
  const double step = GridStep(highest, units);
  const double top_value = step * kGridLines;
  const double plot_width = kWidth - kLeft - kRight, plot_height = kHeight - kTop - kBottom;
  const double slot = plot_width / slots;
  const double bar = std::max(slot * 0.78, 1.0);
  auto y_of = [&](double value) { return kTop + plot_height - value / top_value * plot_height; };

  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"usage-chart\" viewBox=\"0 0 " +
                    Number(kWidth) + " " + Number(kHeight) + "\" role=\"img\" aria-label=\"" +
                    EscapeXml(title) + "\" font-family=\"system-ui, sans-serif\" font-size=\"11\">\n";
  out += "<title>" + EscapeXml(title) + "</title>\n";
  out += "<text x=\"" + Number(kLeft) + "\" y=\"18\" font-size=\"14\" font-weight=\"600\" fill=\"#1d2433\">" +
         EscapeXml(title) + "</text>\n";
  // The legend, at the right of the heading.
  const double legend = kWidth - kRight - 150;
  out += "<rect x=\"" + Number(legend) + "\" y=\"8\" width=\"11\" height=\"11\" fill=\"" + kReceivedColour +
         "\"/><text x=\"" + Number(legend + 16) + "\" y=\"18\" fill=\"#444\">received</text>\n";
  out += "<rect x=\"" + Number(legend + 80) + "\" y=\"8\" width=\"11\" height=\"11\" fill=\"" + kSentColour +
         "\"/><text x=\"" + Number(legend + 96) + "\" y=\"18\" fill=\"#444\">sent</text>\n";
  for (int i = 0; i <= kGridLines; ++i) {
    const double y = y_of(step * i);
    out += "<line x1=\"" + Number(kLeft) + "\" x2=\"" + Number(kWidth - kRight) + "\" y1=\"" + Number(y) +
           "\" y2=\"" + Number(y) + "\" stroke=\"" + (i == 0 ? "#9aa3b2" : "#e3e7ee") + "\"/>\n";
    out += "<text x=\"" + Number(kLeft - 6) + "\" y=\"" + Number(y + 4) +
           "\" text-anchor=\"end\" fill=\"#5b6475\">" +
           EscapeXml(FormatSize(static_cast<std::uint64_t>(step * i), units)) + "</text>\n";
  }
  // A date under the first slot and then about every week, as MM-DD.
  const int label_every = slots <= 10 ? 1 : slots <= 40 ? 7 : 14;
  for (int i = 0; i < slots; i += label_every) {
    const double x = kLeft + slot * i + slot / 2;
    out += "<text x=\"" + Number(x) + "\" y=\"" + Number(kHeight - 10) +
           "\" text-anchor=\"middle\" fill=\"#5b6475\">" + IsoDate(span.first + i).substr(5) + "</text>\n";
  }
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const DayFigures& d = shown[i];
    const double x = kLeft + slot * static_cast<double>(i) + (slot - bar) / 2;
    const double received_top = y_of(static_cast<double>(d.received));
    const double total_top = y_of(static_cast<double>(d.Total()));
    const std::string date = IsoDate(d.day);
    out += "<g class=\"day\" data-date=\"" + date + "\" data-received=\"" + std::to_string(d.received) +
           "\" data-sent=\"" + std::to_string(d.sent) + "\"><title>" + date + ": received " +
           EscapeXml(FormatSize(d.received, units)) + ", sent " + EscapeXml(FormatSize(d.sent, units)) +
           "</title>";
    out += "<rect class=\"received\" x=\"" + Number(x) + "\" y=\"" + Number(received_top) + "\" width=\"" +
           Number(bar) + "\" height=\"" + Number(kTop + plot_height - received_top) + "\" fill=\"" +
           kReceivedColour + "\"/>";
    out += "<rect class=\"sent\" x=\"" + Number(x) + "\" y=\"" + Number(total_top) + "\" width=\"" +
           Number(bar) + "\" height=\"" + Number(received_top - total_top) + "\" fill=\"" + kSentColour +
           "\"/></g>\n";
  }
  out += "</svg>\n";
  return out;
}

}  // namespace wanmeter::host
