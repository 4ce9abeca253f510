// A meter on the simulated machine, initialised as Init leaves it, with a
// sink that records what the meter reports.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "accounting/daily.h"
#include "discovery/classify.h"
#include "meter/wanmeter.h"
#include "platform/sim/sim_machine.h"

namespace wanmeter::testing {

// Records each event, and whether the meter held any of its locks when it
// called: another thread tries each lock while the call is in progress.
class RecordingSink : public CMobileSinkInt {
 public:
  explicit RecordingSink(CWanmeter* meter = nullptr) : meter_(meter) {}
  void set_meter(CWanmeter* meter) { meter_ = meter; }

  void OnMeterEvent(int code, void* data) override {
    if (meter_ != nullptr) {
      std::thread probe([this] {
        locks_free_ &= TryBoth(meter_->keyword_lock_) &&
                       TryBoth(meter_->monitored_lock_) &&
                       TryBoth(meter_->store().record_lock());
      });
      probe.join();
    }
    codes.push_back(code);
    states.push_back(code == MeterEventConnection
                         ? *static_cast<const std::uint32_t*>(data)
                         : 0);
  }

  // Whether no call found a lock of the meter held.
  bool locks_free() const { return locks_free_; }

  std::vector<int> codes;
  std::vector<std::uint32_t> states;

 private:
  static bool TryBoth(wanmeter::platform::RecursiveLock& lock) {
    if (!lock.try_lock()) return false;
    lock.unlock();
    return true;
  }

  CWanmeter* meter_;
  bool locks_free_ = true;
};

class MeterTest : public ::testing::Test {
 protected:
  MeterTest() : meter_(sim_.env()) {
    meter_.store().SetDirectory(L"/apps/suite");
    sim_.clock().SetWallClock(platform::sim::MakeTime(2026, 5, 4, 8, 30));
    sink_.set_meter(&meter_);
    meter_.sink_ = &sink_;
    FillKeywordLists(&meter_);
    InitTodayRecord(&meter_);
  }

  // Nothing the meter took from the machine's memory outlives a test.
  void TearDown() override {
    EXPECT_EQ(sim_.memory().live_allocations(), 0u);
    EXPECT_TRUE(sink_.locks_free());
  }

  std::wstring today_path() const { return meter_.store().today_file_path(); }
  std::wstring history_path() const { return meter_.store().history_file_path(); }

  platform::sim::SimMachine sim_;
  RecordingSink sink_;
  CWanmeter meter_;
};

}  // namespace wanmeter::testing
