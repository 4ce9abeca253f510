// What the command-line host prints: byte counts, dates and the history.
#pragma once

#include <cstdint>
#include <string>

#include "module/mobile_api.h"

namespace wanmeter::host {

// "999 B", "1.5 KiB", "20.0 MiB" …
std::string FormatBytes(std::uint64_t bytes);
// "2026-12-22".
std::string FormatDate(const SYSTEMTIME& date);
// Reads YYYY-MM-DD into a date at 00:00; false unless it names a real day.
bool ParseDate(const std::string& text, SYSTEMTIME* date);
// The history as lines of text with a total, or as "json" or "csv".
std::string FormatHistory(const DayUsageRecord* records, std::uint32_t count,
                          const std::string& format);

}  // namespace wanmeter::host
