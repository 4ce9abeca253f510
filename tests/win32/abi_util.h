// What the Windows test hosts of the built module share: a sink that keeps
// what it hears, local dates as the module reads them, and the data files
// written and read independently of the module's own code.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "module/mobile_api.h"
#include "tests/test_util.h"

namespace wanmeter::testing {

// A host's sink that keeps what it hears; the meter calls it from its own
// threads.
class KeepingSink : public CMobileSinkInt {
 public:
  void OnMeterEvent(int code, void* data) override;
  // Waits up to 30 s for the first MeterEventConnection.
  bool WaitForConnectionReport();
  std::vector<std::uint32_t> states();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::uint32_t> states_;
};

// The local date `days_back` days before today (GetLocalTime, as the module
// reads it), at 08:00.
SYSTEMTIME LocalDate(int days_back);

// Writes a today file holding `record` into `dir`, as the meter writes one.
void SeedToday(const TempDir& dir, const DayUsageRecord& record);

// The records of the data file at `path`, read from its bytes: the header's
// length and scramble key, the payload unscrambled. Empty, with a test
// failure, when the file is missing or its layout is off.
std::vector<DayUsageRecord> ReadRecords(const std::string& path);

}  // namespace wanmeter::testing
