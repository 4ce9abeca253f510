// The parts of a meter on the simulated machine, as Init leaves them, with a
// sink that records what the classification reports.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "accounting/daily.h"
#include "accounting/sampling.h"
#include "discovery/classify.h"
#include "platform/sim/sim_machine.h"
#include "store/usage_store.h"

namespace wanmeter::testing {

// How many times the test program has asked the C++ heap for memory.
std::size_t HeapAllocations();

// Records each event, and whether the meter held any of its locks when it
// called: another thread tries each lock while the call is in progress.
class LockProbingSink : public CMobileSinkInt {
 public:
  // The meter's three locks: the keyword and monitored-list locks of
  // `interfaces` and the record lock of `store`.
  void Probe(InterfaceSet* interfaces, UsageStore* store) {
    interfaces_ = interfaces;
    store_ = store;
  }

  void OnMeterEvent(int code, void* data) override {
    if (interfaces_ != nullptr) {
      std::thread probe([this] {
        locks_free_ &= TryBoth(interfaces_->keyword_lock()) && TryBoth(interfaces_->monitored_lock()) &&
                       TryBoth(store_->record_lock());
      });
      probe.join();
    }
    codes.push_back(code);
    states.push_back(code == MeterEventConnection ? *static_cast<const std::uint32_t*>(data) : 0);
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

  InterfaceSet* interfaces_ = nullptr;
  UsageStore* store_ = nullptr;
  bool locks_free_ = true;
};

// Hands sampling the monitored list of an InterfaceSet, as the meter does.
struct ReadMonitoredOf {
  void operator()(MonitoredPass pass) const { set->ReadMonitored(pass); }
  InterfaceSet* set;
};

class CoreTest : public ::testing::Test {
 protected:
  CoreTest()
      : store_(sim_.env()), ledger_(&store_), snapshot_(&store_.record_lock()), monitored_{&interfaces_} {
    store_.SetDirectory(L"/apps/suite");
    sim_.clock().SetWallClock(platform::sim::MakeTime(2026, 5, 4, 8, 30));
    sink_.Probe(&interfaces_, &store_);
    FillKeywordLists(&interfaces_);
    InitTodayRecord(&ledger_);
  }

  // Nothing the meter took from the machine's memory outlives a test once
  // the lists are cleared, as the meter's ClearLists clears them when it
  // ends; the snapshot keeps its sampling buffers until then.
  void TearDown() override {
    snapshot_.Clear();
    EXPECT_EQ(sim_.memory().live_allocations(), 0u);
    EXPECT_TRUE(sink_.locks_free());
  }

  std::wstring today_path() const { return store_.today_file_path(); }
  std::wstring history_path() const { return store_.history_file_path(); }

  platform::sim::SimMachine sim_;
  LockProbingSink sink_;
  UsageStore store_;
  TodayLedger ledger_;
  CounterSnapshot snapshot_;
  InterfaceSet interfaces_;
  ReadMonitoredOf monitored_;
};

}  // namespace wanmeter::testing
