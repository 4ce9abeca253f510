// What the hosts ask of a meter, on the simulated machine in virtual time.
#include <algorithm>
#include <atomic>
#include <thread>

#include "notify/notify_proc.h"
#include "tests/meter/meter_fixture.h"
#include "tests/helpers/sync_calls.h"

namespace wanmeter {
namespace {

using platform::sim::MakeTime;
using testing::MeterTest;

class HostQueriesTest : public MeterTest {
 protected:
  void SetUp() override {
    meter_ = NewMeter();
    ui_ = meter_;
    ASSERT_EQ(InitSettled(meter_), 1);
  }

  void PutHistory(const std::vector<DayUsageRecord>& records) {
    HistoryList list(machine_.memory());
    for (const DayUsageRecord& r : records) ASSERT_TRUE(list.Append(r));
    ASSERT_TRUE(SaveHistory(list, &meter_->store()).ok());
  }

  // Runs `call` on its own thread and lets the 500 ms flush wait pass once
  // it is blocked there (beside the notifier's thread).
  template <class Call>
  int WithSyncWait(Call call) {
    int result = -1;
    std::thread caller([&] { result = call(); });
    EXPECT_TRUE(machine_.kernel().WaitUntilBlocked(2));
    EXPECT_EQ(result, -1);  // waiting for the tray side's answer
    machine_.clock().Advance(kSyncWaitMs);
    caller.join();
    return result;
  }

  CWanmeter* meter_ = nullptr;
  CQorMobileUiInt* ui_ = nullptr;
};

DayUsageRecord Day(int month, int day, std::uint64_t rx) {
  DayUsageRecord r = {};
  r.size = 40;
  r.date = MakeTime(2026, month, day, 7, 0);
  r.bytes_received = rx;
  r.bytes_sent = rx / 10;
  return r;
}

TEST_F(HostQueriesTest, GetHistorySelectsWholeDaysOfTheRange) {
  PutHistory({Day(5, 3, 3), Day(5, 1, 1), Day(5, 2, 2)});
  const std::size_t live = machine_.memory().live_allocations();
  struct Case {
    const char* what;
    SYSTEMTIME from, to;
    std::vector<int> days;
  } cases[] = {
      {"everything", MakeTime(2026, 1, 1), MakeTime(2026, 12, 31), {1, 2, 3}},
      {"one day", MakeTime(2026, 5, 2), MakeTime(2026, 5, 2), {2}},
      {"23:59 to 00:00 of one day", MakeTime(2026, 5, 2, 23, 59), MakeTime(2026, 5, 2, 0, 0), {2}},
      {"from after to", MakeTime(2026, 5, 3), MakeTime(2026, 5, 1), {}},
      {"today alone", MakeTime(2026, 5, 4), MakeTime(2026, 5, 4), {}},
      {"two days", MakeTime(2026, 5, 2), MakeTime(2026, 5, 9), {2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DayUsageRecord* records = reinterpret_cast<DayUsageRecord*>(0x1);
    std::uint32_t count = 99;
    ASSERT_EQ(ui_->GetHistory(&records, &count, c.from, c.to), 1);
    ASSERT_EQ(count, c.days.size());
    if (c.days.empty()) {
      EXPECT_EQ(records, nullptr);
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      EXPECT_EQ(records[i].date.wDay, c.days[i]);
      EXPECT_EQ(records[i].bytes_received, static_cast<std::uint64_t>(c.days[i]));
    }
    ui_->FreeBuffer(records == reinterpret_cast<DayUsageRecord*>(0x1) ? nullptr : records);
    EXPECT_EQ(machine_.memory().live_allocations(), live);
  }
}

TEST_F(HostQueriesTest, NullArgumentsAndMissingOrUnreadableHistory) {
  DayUsageRecord* records = reinterpret_cast<DayUsageRecord*>(0x1);
  std::uint32_t count = 5;
  EXPECT_EQ(ui_->GetHistory(&records, nullptr, MakeTime(2026, 1, 1), MakeTime(2026, 12, 31)), 0);
  EXPECT_EQ(records, reinterpret_cast<DayUsageRecord*>(0x1));  // left as it was
  EXPECT_EQ(ui_->GetHistory(nullptr, &count, MakeTime(2026, 1, 1), MakeTime(2026, 12, 31)), 0);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(ui_->GetToday(nullptr), 0);
  ui_->FreeBuffer(nullptr);

  // No history file, and one that another process is writing: 1, nothing.
  EXPECT_EQ(ui_->GetHistory(&records, &count, MakeTime(2026, 1, 1), MakeTime(2026, 12, 31)), 1);
  EXPECT_EQ(records, nullptr);
  EXPECT_EQ(count, 0u);
  PutHistory({Day(5, 1, 1)});
  machine_.files().HoldForWriting(HistoryPath());
  EXPECT_EQ(ui_->GetHistory(&records, &count, MakeTime(2026, 1, 1), MakeTime(2026, 12, 31)), 1);
  EXPECT_EQ(records, nullptr);
  EXPECT_EQ(count, 0u);
  machine_.files().Unhold(HistoryPath());
}

TEST_F(HostQueriesTest, GetHistoryWithoutMemoryForTheResult) {
  PutHistory({Day(5, 1, 1), Day(5, 2, 2)});
  const std::size_t before = machine_.memory().live_allocations();
  // The image, the staging stream, the list, then the result array.
  for (int n = 0; n < 4; ++n) {
    machine_.memory().FailAllocationAfter(n);
    DayUsageRecord* records = nullptr;
    std::uint32_t count = 7;
    int result = ui_->GetHistory(&records, &count, MakeTime(2026, 1, 1), MakeTime(2026, 12, 31));
    EXPECT_EQ(records, nullptr);
    EXPECT_EQ(count, 0u);
    // Memory short while loading reads as a history that cannot be read now
    // (1, nothing); short for the result itself, the call fails.
    EXPECT_EQ(result, n == 3 ? 0 : 1) << n;
    EXPECT_EQ(machine_.memory().live_allocations(), before);
  }
  EXPECT_EQ(machine_.memory().failed_allocations(), 4);
}

TEST_F(HostQueriesTest, RequestSyncWithoutATraySideWaitsOutItsTimeout) {
  int result = WithSyncWait([&] { return ui_->RequestSync(); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(machine_.clock().MonotonicMs(), kSyncWaitMs);
  // The unanswered request stays for the next worker.
  EXPECT_EQ(machine_.kernel().SemaphoreCount(kSyncBeginName), 1);
}

// Goal: answers that came after their requests gave up (a tray side that
// started late answers what waited for it) must not answer a later request
// before the tray side has saved its figures for it.
TEST_F(HostQueriesTest, ALateAnswerLeftInTheCountDoesNotAnswerTheNextRequest) {
  PutToday(Day(5, 4, 300));
  auto begin = testing::OpenSemaphore(*machine_.env().sync, kSyncBeginName, 0, kSemaphoreMaximum);
  auto end = testing::OpenSemaphore(*machine_.env().sync, kSyncEndName, 0, kSemaphoreMaximum);
  ASSERT_TRUE(begin && end);
  ASSERT_TRUE(end->Release(2).ok());

  int result = -1;
  std::thread caller([&] { result = ui_->RequestSync(); });
  // The request waits, beside the notifier's thread, for an answer of its own.
  const bool waits = machine_.kernel().WaitUntilBlocked(2);
  EXPECT_TRUE(waits);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(machine_.kernel().SemaphoreCount(kSyncEndName), 0) << "the late answers were taken";
  // The tray side's answer: it takes the request, saves, then releases.
  EXPECT_EQ(testing::WaitOne(*machine_.env().sync, *begin, 0), 0u);
  PutToday(Day(5, 4, 900));
  ASSERT_TRUE(end->Release(1).ok());
  caller.join();

  EXPECT_EQ(result, 1);
  EXPECT_EQ(machine_.clock().MonotonicMs(), 0u);  // answered, not given up
  UsageTotals totals = {};
  ASSERT_EQ(ui_->GetToday(&totals), 1);
  EXPECT_EQ(totals.bytes_received, 900u);
  EXPECT_EQ(totals.bytes_sent, 90u);
  EXPECT_EQ(machine_.kernel().SemaphoreCount(kSyncBeginName), 0);
  EXPECT_EQ(machine_.kernel().SemaphoreCount(kSyncEndName), 0);
}

// Goal: a tray side that answers that it could not save is not taken for
// one that saved: the reloaded figures lack what it counted. A word of a
// failure left from a request that gave up does not fail the next one.
TEST_F(HostQueriesTest, RequestSyncSaysWhenTheTraySideCouldNotSave) {
  PutToday(Day(5, 4, 300));
  platform::Sync& sync = *machine_.env().sync;
  auto begin = testing::OpenSemaphore(sync, kSyncBeginName, 0, kSemaphoreMaximum);
  auto end = testing::OpenSemaphore(sync, kSyncEndName, 0, kSemaphoreMaximum);
  auto failed = testing::OpenSemaphore(sync, kSyncFailedName, 0, kSemaphoreMaximum);
  ASSERT_TRUE(begin && end && failed);
  struct Case {
    const char* what;
    bool left_over;  // an answer and its word of a failure wait already
    bool saved;      // how the tray side answers this request
    int result;
  } cases[] = {
      {"the tray side could not save", false, false, 0},
      {"it saved, after an earlier failure nobody took", true, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.left_over) {
      ASSERT_TRUE(failed->Release(1).ok());
      ASSERT_TRUE(end->Release(1).ok());
    }
    int result = -1;
    std::thread caller([&] { result = ui_->RequestSync(); });
    ASSERT_TRUE(machine_.kernel().WaitUntilBlocked(2));
    // The tray side takes the request and answers, the word first.
    EXPECT_EQ(testing::WaitOne(sync, *begin, 0), 0u);
    if (!c.saved) {
      ASSERT_TRUE(failed->Release(1).ok());
    }
    ASSERT_TRUE(end->Release(1).ok());
    caller.join();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(machine_.kernel().SemaphoreCount(kSyncFailedName), 0);
    EXPECT_EQ(machine_.kernel().SemaphoreCount(kSyncEndName), 0);
    // The reload happened all the same: the file's figures.
    UsageTotals totals = {};
    ASSERT_EQ(ui_->GetToday(&totals), 1);
    EXPECT_EQ(totals.bytes_received, 300u);
  }
  EXPECT_EQ(machine_.clock().MonotonicMs(), 0u);  // answered each time
}

TEST_F(HostQueriesTest, RequestSyncReportsATodayFileThatCannotBeReadNow) {
  PutToday(Day(5, 4, 10));
  machine_.files().HoldForWriting(TodayPath());
  EXPECT_EQ(WithSyncWait([&] { return ui_->RequestSync(); }), 0);
  machine_.files().Unhold(TodayPath());
}

TEST_F(HostQueriesTest, GetTodayIsTheFileAsReloadedPlusWhatTheUiSideSawSince) {
  AddMobileModem(1000, 100);
  DayUsageRecord stored = Day(5, 4, 300);
  PutToday(stored);
  UsageTotals totals = {};
  ASSERT_EQ(ui_->GetToday(&totals), 1);
  EXPECT_EQ(totals.bytes_received, 0u);  // before UiStart: the record of Init

  EXPECT_EQ(WithSyncWait([&] { return ui_->UiStart(); }), 1);
  ASSERT_EQ(ui_->GetToday(&totals), 1);
  EXPECT_EQ(totals.bytes_received, 300u);
  EXPECT_EQ(totals.bytes_sent, 30u);
  machine_.adapters().SetCounters(7, 1100, 150);
  ASSERT_EQ(ui_->GetToday(&totals), 1);
  EXPECT_EQ(totals.bytes_received, 400u);
  EXPECT_EQ(totals.bytes_sent, 80u);
  // The UI side writes no file.
  EXPECT_EQ(FileRecords(TodayPath())[0].bytes_received, 300u);
  ui_->UiStop();
}

TEST_F(HostQueriesTest, UiStartTwiceThenUiStopLeavesNoObserver) {
  EXPECT_EQ(WithSyncWait([&] { return ui_->UiStart(); }), 1);
  EXPECT_EQ(WithSyncWait([&] { return ui_->UiStart(); }), 1);
  std::vector<CNotifyCb*> observers = meter_->notifier()->Observers();
  EXPECT_EQ(std::count(observers.begin(), observers.end(), static_cast<CNotifyCb*>(meter_)), 2);
  EXPECT_EQ(ui_->UiStop(), 1);
  EXPECT_TRUE(meter_->notifier()->Observers().empty());
  // Each UiStart asked for a flush that no tray side answered.
  EXPECT_EQ(machine_.kernel().SemaphoreCount(kSyncBeginName), 2);
}

}  // namespace
}  // namespace wanmeter
