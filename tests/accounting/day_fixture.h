// Helpers of the day tests: put and read the data files of a meter.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "store/data_file.h"
#include "store/history_list.h"
#include "store/usage_files.h"
#include "store/usage_store.h"

namespace wanmeter::testing {

// Writes `records` as the store's history file.
inline void PutHistory(UsageStore* store, const std::vector<DayUsageRecord>& records) {
  HistoryList list(*store->env().memory);
  for (const DayUsageRecord& r : records) ASSERT_TRUE(list.Append(r));
  ASSERT_TRUE(SaveHistory(list, store).ok());
}

// The records of a data file in file order, read without the store's loads.
// Empty when there is no file.
inline std::vector<DayUsageRecord> FileRecords(const platform::Env& env, const wchar_t* path) {
  std::vector<DayUsageRecord> records;
  if (!env.files->Exists(path)) return records;
  DataFileImage image;
  EXPECT_TRUE(ReadDataFile(env, &image, path).ok());
  records.resize(image.payload_length() / sizeof(DayUsageRecord));
  if (!records.empty()) {
    std::memcpy(records.data(), image.payload(), records.size() * sizeof(DayUsageRecord));
  }
  return records;
}

// Year, month, day and the two counters of a record, for comparisons.
struct Day {
  int year, month, day;
  std::uint64_t received, sent;
  bool operator==(const Day&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Day& d) {
  return out << d.year << '-' << d.month << '-' << d.day << " rx " << d.received << " tx " << d.sent;
}

inline Day DayOf(const DayUsageRecord& r) {
  return {r.date.wYear, r.date.wMonth, r.date.wDay, r.bytes_received, r.bytes_sent};
}

inline std::vector<Day> DaysOf(const std::vector<DayUsageRecord>& records) {
  std::vector<Day> days;
  for (const DayUsageRecord& r : records) days.push_back(DayOf(r));
  return days;
}

}  // namespace wanmeter::testing
