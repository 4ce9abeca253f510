#include "host/report/view_render.h"

#include <nlohmann/json.hpp>

#include "host/common/format.h"

namespace wanmeter::host {

bool IsView(const std::string& view) {
  for (const char* known : {"", "history", "cycles", "months", "top", "plan"}) {
    if (view == known) return true;
  }
  return false;
}

std::string RenderView(const std::string& view, OutputFormat format, const ViewQuery& query,
                       std::vector<DayUsageRecord> history, const std::optional<DayUsageRecord>& today_file,
                       const std::vector<Adjustment>& adjustments, const SYSTEMTIME& today,
                       const Settings& settings, const SettingsSource& source,
                       const std::vector<GivenNotice>& notices) {
  if (view == "history") {
    std::vector<DayUsageRecord> shown = HistoryView(std::move(history), today_file, query.from, query.to);
    return FormatHistory(shown.data(), static_cast<std::uint32_t>(shown.size()),
                         format == OutputFormat::kJson  ? "json"
                         : format == OutputFormat::kCsv ? "csv"
                                                        : "text",
                         settings.units);
  }
  const DayNumber day = ToDayNumber({today.wYear, today.wMonth, today.wDay});
  const std::vector<DayFigures> days = CollectDays(history, today_file);
  if (view == "cycles") {
    return RenderPeriods(Cycles(days, adjustments, day, settings.plan, query.count), format, settings.units,
                         "cycle");
  }
  if (view == "months") return RenderPeriods(Months(days, day, query.count), format, settings.units, "month");
  if (view == "top") {
    return RenderTop(TopDays(days, query.top, settings.plan.direction), format, settings.units,
                     settings.plan.direction);
  }
  if (view == "plan") {
    return RenderPlan(ComputePlan(days, adjustments, day, settings.plan), day, settings, source, format, notices);
  }
  return RenderSummary(Summarize(days, adjustments, day, settings.plan), settings, source, format, notices);
}

std::string NameDataDirectory(std::string out, OutputFormat format, const std::string& data_directory) {
  if (data_directory.empty()) return out;
  if (format == OutputFormat::kText) return out + "data: " + EscapeForDisplay(data_directory) + "\n";
  if (format != OutputFormat::kJson) return out;
  // Only an object takes the folder: a list, such as a thousand days of the
  // history, is left as it is without being read back.
  const std::size_t first = out.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || out[first] != '{') return out;
  nlohmann::ordered_json json = nlohmann::ordered_json::parse(out, nullptr, false);
  if (!json.is_object()) return out;
  json["data_dir"] = data_directory;
  return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string RenderTodayJson(const SYSTEMTIME& today, const UsageTotals& totals) {
  const nlohmann::ordered_json json{{"date", FormatDate(today)},
                                    {"bytes_received", totals.bytes_received},
                                    {"bytes_sent", totals.bytes_sent},
                                    {"bytes_total", SaturatingAdd(totals.bytes_received, totals.bytes_sent)}};
  return json.dump(2) + "\n";
}

}  // namespace wanmeter::host
