// A meter on the simulated machine, with a sink that records what it hears
// and helpers that step virtual time once every thread waits.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "discovery/classify.h"
#include "meter/wanmeter.h"
#include "platform/sim/sim_machine.h"
#include "store/data_file.h"
#include "store/usage_files.h"

namespace wanmeter::testing {

class RecordingSink : public CMobileSinkInt {
 public:
  struct Event {
    int code;
    UsageTotals totals;
    std::uint32_t state;
  };

  void OnMeterEvent(int code, void* data) override {
    std::unique_lock<std::mutex> hold(mutex_);
    Event e{code, {}, 0};
    if (code == MeterEventTotals) e.totals = *static_cast<UsageTotals*>(data);
    if (code == MeterEventConnection) e.state = *static_cast<std::uint32_t*>(data);
    events_.push_back(e);
    changed_.notify_all();
    // A test may hold the worker inside its cycle here.
    changed_.wait(hold, [this] { return !hold_calls_; });
  }

  std::vector<Event> events() {
    std::lock_guard<std::mutex> hold(mutex_);
    return events_;
  }
  std::vector<UsageTotals> totals() {
    std::vector<UsageTotals> out;
    for (const Event& e : events()) {
      if (e.code == MeterEventTotals) out.push_back(e.totals);
    }
    return out;
  }
  std::vector<std::uint32_t> states() {
    std::vector<std::uint32_t> out;
    for (const Event& e : events()) {
      if (e.code == MeterEventConnection) out.push_back(e.state);
    }
    return out;
  }
  void HoldCalls(bool hold_calls) {
    std::lock_guard<std::mutex> hold(mutex_);
    hold_calls_ = hold_calls;
    changed_.notify_all();
  }
  // Waits (in real time, bounded) until `count` events have come.
  bool WaitForEvents(std::size_t count) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(10), [&] { return events_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  bool hold_calls_ = false;
};

// The fixture owns every meter a test makes with NewMeter and stops and
// releases it in TearDown, however the test ends: a failed assertion leaves
// no worker running into the next test.
class MeterTest : public ::testing::Test {
 protected:
  static constexpr const wchar_t* kDir = L"/apps/suite";

  MeterTest() { machine_.clock().SetWallClock(platform::sim::MakeTime(2026, 5, 4, 9, 0)); }

  void TearDown() override {
    while (!meters_.empty()) Dispose(meters_.back());
  }

  // A meter of this machine, stopped and released at the test's end.
  CWanmeter* NewMeter() {
    meters_.push_back(new CWanmeter(machine_.env(), kDir));
    return meters_.back();
  }
  // Releases `meter` now, for a test that looks at what the release left.
  void ReleaseMeter(CWanmeter* meter) {
    Disown(meter);
    meter->Release();
  }

  // A machine with a USB 3G modem that is up, counting what the test sets.
  void AddMobileModem(std::uint64_t received = 1000, std::uint64_t sent = 100) {
    machine_.devices().AddDevice(kModemClassGuid);
    platform::sim::SimAdapter adapter;
    adapter.name = "{5D2F0E7C-0000-4000-8000-000000000007}";
    adapter.description = "HSPA 3G Modem";
    adapter.index = 7;
    adapter.type = 6;
    machine_.adapters().AddAdapter(adapter);
    platform::InterfaceRow row = {};
    row.index = 7;
    row.type = 6;
    row.speed = 7200000;
    row.oper_status = 5;
    row.in_octets = received;
    row.out_octets = sent;
    machine_.adapters().SetInterfaceRow(row);
  }

  std::wstring TodayPath() const { return std::wstring(kDir) + L"/netmonmbtoday.dat"; }
  std::wstring HistoryPath() const { return std::wstring(kDir) + L"/netmonmballday.dat"; }

  void PutToday(const DayUsageRecord& record) {
    UsageStore writer(machine_.env());
    writer.SetDirectory(kDir);
    ASSERT_TRUE(SaveToday(&writer, record).ok());
  }
  std::vector<DayUsageRecord> FileRecords(const std::wstring& path) {
    DataFileImage image;
    if (!ReadDataFile(machine_.env(), &image, path.c_str()).ok()) return {};
    std::vector<DayUsageRecord> records(image.payload_length() / 40);
    if (!records.empty()) std::memcpy(records.data(), image.payload(), records.size() * 40);
    return records;
  }

  // Init, then let the notifier's thread make its first pass, which finds no
  // observer yet, and settle in its wait for address changes.
  int InitSettled(CWanmeter* meter) {
    int result = meter->Init(&sink_);
    if (result == 1) {
      EXPECT_TRUE(machine_.kernel().WaitUntilBlocked(1));
    }
    return result;
  }

  // Waits until `threads` threads are blocked, then moves time to the next
  // deadline.
  void Step(int threads) {
    ASSERT_TRUE(machine_.kernel().WaitUntilBlocked(threads));
    ASSERT_TRUE(machine_.kernel().AdvanceToNextDeadline());
  }
  // Advances virtual time by `ms` once `threads` threads are blocked.
  void Advance(int threads, std::uint64_t ms) {
    ASSERT_TRUE(machine_.kernel().WaitUntilBlocked(threads));
    machine_.clock().Advance(ms);
  }

  platform::sim::SimMachine machine_;
  RecordingSink sink_;

 private:
  void Disown(CWanmeter* meter) { meters_.erase(std::remove(meters_.begin(), meters_.end(), meter), meters_.end()); }

  // Stops and releases a meter that the test left in any state: a sink call
  // it held is let go, and virtual time moves on while a thread waits out a
  // timeout (a worker that Stop gives up on is then joined by Release).
  void Dispose(CWanmeter* meter) {
    Disown(meter);
    sink_.HoldCalls(false);
    std::atomic<bool> done{false};
    std::thread disposer([&] {
      meter->Stop();
      meter->Release();
      done = true;
    });
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!done) machine_.kernel().AdvanceToNextDeadline();
    }
    disposer.join();
  }

  std::vector<CWanmeter*> meters_;
};

}  // namespace wanmeter::testing
