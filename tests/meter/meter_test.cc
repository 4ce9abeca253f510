// The meter's lifecycle and its worker, on the simulated machine in virtual
// time.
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

bool Observes(CWanmeter* meter) {
  if (meter->notifier() == nullptr) return false;
  std::vector<CNotifyCb*> observers = meter->notifier()->Observers();
  return std::find(observers.begin(), observers.end(), static_cast<CNotifyCb*>(meter)) != observers.end();
}

DayUsageRecord Day(int year, int month, int day, std::uint64_t rx, std::uint64_t tx) {
  DayUsageRecord r = {};
  r.size = 40;
  r.date = MakeTime(year, month, day, 8, 0);
  r.bytes_received = rx;
  r.bytes_sent = tx;
  return r;
}

TEST_F(MeterTest, InitWithoutSinkFailsAndReleaseStillWorks) {
  CWanmeter* meter = NewMeter();
  EXPECT_EQ(meter->Init(nullptr), 0);
  EXPECT_EQ(meter->notifier(), nullptr);
  ReleaseMeter(meter);
  EXPECT_EQ(machine_.threads().running(), 0);
}

TEST_F(MeterTest, InitFillsKeywordsPathsAndTakesTheNotifier) {
  CWanmeter* meter = NewMeter();
  ASSERT_EQ(meter->Init(&sink_), 1);
  EXPECT_EQ(meter->interfaces().mobile_keywords(),
            (std::vector<std::string>{" 3G ", " WCDMA ", " CDMA2000 ", " CMCC ", " UNICOM "}));
  EXPECT_EQ(meter->interfaces().excluded_keywords(),
            (std::vector<std::string>{"WiFi", "Bluetooth", "1394", "Gigabit", "VMware"}));
  EXPECT_EQ(std::wstring(meter->store().today_file_path()), TodayPath());
  EXPECT_EQ(std::wstring(meter->store().history_file_path()), HistoryPath());
  EXPECT_EQ(meter->ledger().record().size, 40u);
  EXPECT_EQ(meter->ledger().record().date.wDay, 4);
  EXPECT_NE(meter->notifier(), nullptr);
  EXPECT_EQ(machine_.kernel().SemaphoreCount(kSyncBeginName), 0);
  EXPECT_EQ(machine_.kernel().SemaphoreCount(kSyncEndName), 0);
  EXPECT_FALSE(machine_.files().HasFile(TodayPath()));  // Init reads no file
  ReleaseMeter(meter);
  EXPECT_EQ(machine_.threads().running(), 0);
}

TEST_F(MeterTest, InitAgainKeepsOneReferenceOnTheNotifierAndReleaseGivesItBack) {
  CWanmeter* meter = NewMeter();
  ASSERT_EQ(InitSettled(meter), 1);
  EXPECT_EQ(InitSettled(meter), 1);
  EXPECT_NE(meter->notifier(), nullptr);
  EXPECT_EQ(CSingleton<CNotifyProc>::references(), 1);
  ReleaseMeter(meter);
  EXPECT_EQ(CSingleton<CNotifyProc>::references(), 0);
  EXPECT_EQ(machine_.threads().running(), 0);
}

// Goal: a place of the semaphores that cannot be had (on Linux, one that
// another user took first) costs the flush handshake, never the metering.
TEST_F(MeterTest, WithoutItsSemaphoresTheMeterMetersAndSavesAllTheSame) {
  AddMobileModem(1000, 100);
  CWanmeter* meter = NewMeter();
  machine_.sync().FailNextSemaphoreCreation();
  ASSERT_EQ(InitSettled(meter), 1);
  EXPECT_EQ(machine_.sync().faults_fired(), 1);
  EXPECT_NE(meter->notifier(), nullptr);
  ASSERT_EQ(meter->Start(), 1);
  ASSERT_TRUE(machine_.kernel().WaitUntilBlocked(2));
  machine_.adapters().SetCounters(7, 1500, 150);
  Step(2);  // the worker's ten seconds, on the stop event alone
  ASSERT_TRUE(sink_.WaitForEvents(2));  // the connection report and the totals
  EXPECT_EQ(machine_.clock().MonotonicMs(), 10000u);
  std::vector<DayUsageRecord> saved = FileRecords(TodayPath());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].bytes_received, 500u);
  EXPECT_EQ(saved[0].bytes_sent, 50u);
  meter->Stop();
  ReleaseMeter(meter);
  EXPECT_EQ(machine_.threads().running(), 0);
}

TEST_F(MeterTest, SixIdleCyclesAMinuteReportUnchangedTotalsAndWriteNothing) {
  AddMobileModem();
  PutToday(Day(2026, 5, 4, 300, 30));
  const int commits = machine_.files().CommitCount(TodayPath());
  CWanmeter* meter = NewMeter();
  ASSERT_EQ(InitSettled(meter), 1);
  ASSERT_EQ(meter->Start(), 1);
  for (int cycle = 1; cycle <= 6; ++cycle) {
    Step(2);  // the worker and the notifier's thread
    ASSERT_TRUE(sink_.WaitForEvents(1 + cycle));
  }
  EXPECT_EQ(machine_.clock().MonotonicMs(), 60000u);
  std::vector<UsageTotals> totals = sink_.totals();
  ASSERT_EQ(totals.size(), 6u);
  for (const UsageTotals& t : totals) {
    EXPECT_EQ(t.bytes_received, 300u);
    EXPECT_EQ(t.bytes_sent, 30u);
  }
  EXPECT_EQ(machine_.files().CommitCount(TodayPath()), commits);
  EXPECT_EQ(sink_.states(), std::vector<std::uint32_t>{ConnectionUp});
}

// Goal: once the meter runs with an unchanged interface list its cycles take
// nothing from the machine's memory: the rows' buffers of the first cycle
// serve every cycle after it.
TEST_F(MeterTest, CyclesOverAnUnchangedListTakeNoMemory) {
  AddMobileModem();
  CWanmeter* meter = NewMeter();
  ASSERT_EQ(InitSettled(meter), 1);
  ASSERT_EQ(meter->Start(), 1);
  Step(2);
  ASSERT_TRUE(sink_.WaitForEvents(2));
  const int attempts = machine_.memory().attempts();
  for (int cycle = 2; cycle <= 6; ++cycle) {
    Step(2);
    ASSERT_TRUE(sink_.WaitForEvents(1 + cycle));
  }
  EXPECT_EQ(machine_.memory().attempts(), attempts);
  EXPECT_EQ(sink_.totals().size(), 6u);
}

TEST_F(MeterTest, FlushRequestRunsACycleAtOnceAndAnswers) {
  AddMobileModem(1000, 100);
  CWanmeter* meter = NewMeter();
  ASSERT_EQ(InitSettled(meter), 1);
  ASSERT_EQ(meter->Start(), 1);
  ASSERT_TRUE(machine_.kernel().WaitUntilBlocked(2));
  machine_.adapters().SetCounters(7, 1500, 150);

  // The UI side of the handshake, as another process of the machine does it.
  auto begin = testing::OpenSemaphore(*machine_.env().sync, kSyncBeginName, 0, kSemaphoreMaximum);
  ASSERT_TRUE(begin->Release(1).ok());
  ASSERT_TRUE(sink_.WaitForEvents(2));  // the connection report and the totals
  ASSERT_TRUE(machine_.kernel().WaitUntilBlocked(2));
  EXPECT_EQ(machine_.clock().MonotonicMs(), 0u);  // no time had to pass
  EXPECT_EQ(machine_.kernel().SemaphoreCount(kSyncEndName), 1);
  EXPECT_EQ(machine_.kernel().SemaphoreCount(kSyncBeginName), 0);
  std::vector<DayUsageRecord> saved = FileRecords(TodayPath());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].bytes_received, 500u);
  EXPECT_EQ(saved[0].bytes_sent, 50u);
  ASSERT_EQ(sink_.totals().size(), 1u);
  EXPECT_EQ(sink_.totals()[0].bytes_received, 500u);
}

TEST_F(MeterTest, RequestsThatWaitedForATraySideAreAnsweredByOneCycle) {
  AddMobileModem(1000, 100);
  // Three flushes asked for while no tray side ran.
  auto begin = testing::OpenSemaphore(*machine_.env().sync, kSyncBeginName, 0, kSemaphoreMaximum);
  ASSERT_TRUE(begin->Release(3).ok());
  CWanmeter* meter = NewMeter();
  ASSERT_EQ(InitSettled(meter), 1);
  ASSERT_EQ(meter->Start(), 1);
  ASSERT_TRUE(sink_.WaitForEvents(2));  // the connection report and the totals
  ASSERT_TRUE(machine_.kernel().WaitUntilBlocked(2));
  EXPECT_EQ(machine_.clock().MonotonicMs(), 0u);
  // One cycle, and an answer for each request.
  EXPECT_EQ(sink_.totals().size(), 1u);
  EXPECT_EQ(machine_.kernel().SemaphoreCount(kSyncBeginName), 0);
  EXPECT_EQ(machine_.kernel().SemaphoreCount(kSyncEndName), 3);
}

TEST_F(MeterTest, StartTwiceStopsTheMeterAndAThirdStartRunsAgain) {
  CWanmeter* meter = NewMeter();
  ASSERT_EQ(InitSettled(meter), 1);
  ASSERT_EQ(meter->Start(), 1);
  EXPECT_TRUE(Observes(meter));
  EXPECT_EQ(meter->Start(), 0);
  EXPECT_FALSE(meter->worker_running());
  EXPECT_FALSE(Observes(meter));
  ASSERT_TRUE(machine_.kernel().WaitUntilBlocked(1));
  EXPECT_EQ(machine_.threads().running(), 1);  // the notifier's thread alone
  EXPECT_EQ(meter->Start(), 1);
  EXPECT_TRUE(meter->worker_running());
  EXPECT_EQ(meter->Stop(), 1);
  EXPECT_EQ(meter->Start(), 1);  // Start, Stop, Start
  meter->Stop();
  ReleaseMeter(meter);
  EXPECT_EQ(machine_.threads().running(), 0);
}

TEST_F(MeterTest, StartThatCannotMakeItsWorkerFailsCleanly) {
  CWanmeter* meter = NewMeter();
  // Settled first: a first pass that met Start's observer would pause in
  // virtual time, holding the observer lock that Stop then waits for.
  ASSERT_EQ(InitSettled(meter), 1);
  machine_.threads().FailNextStart();
  EXPECT_EQ(meter->Start(), 0);
  EXPECT_EQ(machine_.threads().faults_fired(), 1);
  EXPECT_FALSE(Observes(meter));
  machine_.sync().FailNextEventCreation();
  EXPECT_EQ(meter->Start(), 0);
  EXPECT_FALSE(Observes(meter));
  EXPECT_EQ(meter->Start(), 1);
}

TEST_F(MeterTest, StartOnALaterDayMovesTheStoredDayIntoTheHistory) {
  AddMobileModem();
  PutToday(Day(2026, 5, 2, 300, 30));
  CWanmeter* meter = NewMeter();
  ASSERT_EQ(InitSettled(meter), 1);
  ASSERT_EQ(meter->Start(), 1);
  std::vector<DayUsageRecord> history = FileRecords(HistoryPath());
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].date.wDay, 2);
  EXPECT_EQ(history[0].bytes_received, 300u);
  std::vector<DayUsageRecord> today = FileRecords(TodayPath());
  ASSERT_EQ(today.size(), 1u);
  EXPECT_EQ(today[0].date.wDay, 4);
  EXPECT_EQ(today[0].bytes_received, 0u);
  Step(2);
  ASSERT_TRUE(sink_.WaitForEvents(2));
  ASSERT_EQ(sink_.totals().size(), 1u);
  EXPECT_EQ(sink_.totals()[0].bytes_received, 0u);
}

// Goal: the traffic since the last cycle reaches the today file at a clean
// stop, without Stop waiting out its bound.
TEST_F(MeterTest, StopSavesTheTrafficSinceTheLastCycle) {
  AddMobileModem(1000, 100);
  CWanmeter* meter = NewMeter();
  ASSERT_EQ(InitSettled(meter), 1);
  ASSERT_EQ(meter->Start(), 1);
  machine_.adapters().SetCounters(7, 1500, 150);
  Step(2);
  ASSERT_TRUE(sink_.WaitForEvents(2));  // the connection report and the totals
  ASSERT_TRUE(machine_.kernel().WaitUntilBlocked(2));
  ASSERT_EQ(FileRecords(TodayPath()).size(), 1u);
  EXPECT_EQ(FileRecords(TodayPath())[0].bytes_received, 500u);

  machine_.adapters().SetCounters(7, 1800, 190);
  const std::uint64_t before = machine_.clock().MonotonicMs();
  EXPECT_EQ(meter->Stop(), 1);
  EXPECT_FALSE(meter->worker_running());
  EXPECT_EQ(machine_.clock().MonotonicMs(), before);
  std::vector<DayUsageRecord> saved = FileRecords(TodayPath());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].bytes_received, 800u);
  EXPECT_EQ(saved[0].bytes_sent, 90u);
  EXPECT_EQ(sink_.events().size(), 2u);  // nothing reported after Stop began
  ReleaseMeter(meter);
  EXPECT_EQ(machine_.threads().running(), 0);
}

// Goal: a flush request that meets Stop is saved and answered, but the host
// hears no totals from a meter that is stopping.
TEST_F(MeterTest, FlushRequestAtStopIsSavedWithoutASinkEvent) {
  AddMobileModem(1000, 100);
  CWanmeter* meter = NewMeter();
  ASSERT_EQ(InitSettled(meter), 1);
  ASSERT_EQ(meter->Start(), 1);
  sink_.HoldCalls(true);
  Step(2);
  ASSERT_TRUE(sink_.WaitForEvents(2));  // the worker is inside the sink now
  const std::size_t events = sink_.events().size();

  machine_.adapters().SetCounters(7, 1800, 190);
  auto begin = testing::OpenSemaphore(*machine_.env().sync, kSyncBeginName, 0, kSemaphoreMaximum);
  ASSERT_TRUE(begin->Release(1).ok());
  std::thread stopper([&] { meter->Stop(); });
  // Stop has set the stop event and waits for the worker (beside the
  // notifier's thread); the worker then meets both the request and the stop.
  ASSERT_TRUE(machine_.kernel().WaitUntilBlocked(2));
  sink_.HoldCalls(false);
  stopper.join();

  EXPECT_EQ(machine_.kernel().SemaphoreCount(kSyncBeginName), 0);
  EXPECT_EQ(machine_.kernel().SemaphoreCount(kSyncEndName), 1);
  std::vector<DayUsageRecord> saved = FileRecords(TodayPath());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].bytes_received, 800u);
  EXPECT_EQ(sink_.events().size(), events);
  ReleaseMeter(meter);
  EXPECT_EQ(machine_.threads().running(), 0);
}

// Whether a save that fails meets a midnight, where the history's save
// fails first and the today file keeps the finished day.
class SaveFailureTest : public MeterTest, public ::testing::WithParamInterface<bool> {
 protected:
  // A running meter whose first cycle saved 500/50 in the today file; then,
  // at midnight where the case says so, the disk fills and 300/40 more
  // pass.
  CWanmeter* StartThenFillTheDisk() {
    if (!modem_added_) AddMobileModem(1000, 100);
    modem_added_ = true;
    CWanmeter* meter = NewMeter();
    EXPECT_EQ(InitSettled(meter), 1);
    const std::size_t events = sink_.events().size();
    EXPECT_EQ(meter->Start(), 1);
    machine_.adapters().SetCounters(7, 1500, 150);
    Step(2);
    EXPECT_TRUE(sink_.WaitForEvents(events + 2));  // the connection report and the totals
    EXPECT_TRUE(machine_.kernel().WaitUntilBlocked(2));
    EXPECT_EQ(FileRecords(TodayPath()).at(0).bytes_received, 500u);
    if (GetParam()) machine_.clock().SetWallClock(MakeTime(2026, 5, 5, 0, 0, 5));
    machine_.files().SetDiskFull(true);
    machine_.adapters().SetCounters(7, 1800, 190);
    return meter;
  }
  // The today file still holds the first cycle's day alone.
  void ExpectTodayFileUnchanged() {
    std::vector<DayUsageRecord> saved = FileRecords(TodayPath());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].date.wDay, 4);
    EXPECT_EQ(saved[0].bytes_received, 500u);
  }
  // The files hold everything: the day's 800/90, or at midnight 500/50 in
  // the history and the new day's 300/40 in the today file.
  void ExpectEverythingSaved() {
    std::vector<DayUsageRecord> today = FileRecords(TodayPath());
    ASSERT_EQ(today.size(), 1u);
    if (GetParam()) {
      std::vector<DayUsageRecord> history = FileRecords(HistoryPath());
      ASSERT_EQ(history.size(), 1u);
      EXPECT_EQ(history[0].bytes_received, 500u);
      EXPECT_EQ(today[0].date.wDay, 5);
      EXPECT_EQ(today[0].bytes_received, 300u);
      EXPECT_EQ(today[0].bytes_sent, 40u);
    } else {
      EXPECT_EQ(today[0].bytes_received, 800u);
      EXPECT_EQ(today[0].bytes_sent, 90u);
    }
  }

  bool modem_added_ = false;
};

// Goal: a flush whose figures could not be saved is not answered as if the
// today file held them.
TEST_P(SaveFailureTest, AFlushThatCannotBeSavedIsAnsweredSo) {
  CWanmeter* meter = StartThenFillTheDisk();
  platform::Sync& sync = *machine_.env().sync;
  auto begin = testing::OpenSemaphore(sync, kSyncBeginName, 0, kSemaphoreMaximum);
  auto end = testing::OpenSemaphore(sync, kSyncEndName, 0, kSemaphoreMaximum);
  auto failed = testing::OpenSemaphore(sync, kSyncFailedName, 0, kSemaphoreMaximum);
  ASSERT_TRUE(begin && end && failed);

  ASSERT_TRUE(begin->Release(2).ok());
  ASSERT_TRUE(sink_.WaitForEvents(3));
  ASSERT_TRUE(machine_.kernel().WaitUntilBlocked(2));
  EXPECT_GT(machine_.files().faults_fired(), 0);
  ExpectTodayFileUnchanged();
  // One word of the failure for each request, with its answer.
  EXPECT_EQ(machine_.kernel().SemaphoreCount(kSyncFailedName), 2);
  EXPECT_EQ(machine_.kernel().SemaphoreCount(kSyncEndName), 2);
  while (testing::WaitOne(sync, *end, 0) == 0) {
  }
  while (testing::WaitOne(sync, *failed, 0) == 0) {
  }

  // Once the disk has room the next flush saves everything and says so.
  machine_.files().SetDiskFull(false);
  ASSERT_TRUE(begin->Release(1).ok());
  ASSERT_TRUE(sink_.WaitForEvents(4));
  ASSERT_TRUE(machine_.kernel().WaitUntilBlocked(2));
  EXPECT_EQ(machine_.kernel().SemaphoreCount(kSyncEndName), 1);
  EXPECT_EQ(machine_.kernel().SemaphoreCount(kSyncFailedName), 0);
  ExpectEverythingSaved();
  meter->Stop();
  ReleaseMeter(meter);
}

// Goal: a stop whose save fails neither drops the figures without a word
// nor outlives Stop's bound: it tries again while the bound allows (and a
// try that finds room saves), and when no try saves, it reports the
// figures the files lack.
TEST_P(SaveFailureTest, StopTriesAFailedSaveAgainWithinItsBound) {
  for (const bool frees : {true, false}) {
    SCOPED_TRACE(frees ? "the disk has room again during the stop" : "the disk stays full");
    CWanmeter* meter = StartThenFillTheDisk();
    const std::size_t events = sink_.events().size();
    const std::uint64_t before = machine_.clock().MonotonicMs();
    const int faults_before = machine_.files().faults_fired();
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
      meter->Stop();
      stopped = true;
    });
    // The worker's first try failed; it pauses beside Stop's wait and the
    // notifier's thread (not an ASSERT: the stopper must be joined).
    EXPECT_TRUE(machine_.kernel().WaitUntilBlocked(3, 2000));
    const int first_faults = machine_.files().faults_fired();
    EXPECT_GT(first_faults, faults_before);
    if (frees) machine_.files().SetDiskFull(false);
    for (int step = 0; step < 100 && !stopped; ++step) {
      if (machine_.kernel().WaitUntilBlocked(3, 50)) machine_.kernel().AdvanceToNextDeadline();
    }
    stopper.join();
    EXPECT_FALSE(meter->worker_running());
    // Within Stop's bound: the worker is no straggler.
    EXPECT_LT(machine_.clock().MonotonicMs() - before, kWorkerStopWaitMs);
    if (frees) {
      ExpectEverythingSaved();
      EXPECT_EQ(sink_.events().size(), events);
    } else {
      EXPECT_GT(machine_.files().faults_fired(), first_faults);  // it tried again
      ExpectTodayFileUnchanged();
      // No ASSERT here: the meter must be released.
      EXPECT_EQ(sink_.events().size(), events + 1);
      const testing::RecordingSink::Event last = sink_.events().back();
      EXPECT_EQ(last.code, MeterEventTotals);
      EXPECT_EQ(last.totals.bytes_received, GetParam() ? 300u : 800u);
      EXPECT_EQ(last.totals.bytes_sent, GetParam() ? 40u : 90u);
    }
    ReleaseMeter(meter);
    EXPECT_EQ(machine_.threads().running(), 0);
    // The next case meets the same modem on a fresh disk, at the same hour.
    machine_.files().SetDiskFull(false);
    machine_.files().RemoveFile(TodayPath());
    machine_.files().RemoveFile(HistoryPath());
    machine_.clock().SetWallClock(MakeTime(2026, 5, 4, 9, 0));
    machine_.adapters().SetCounters(7, 1000, 100);
  }
}

INSTANTIATE_TEST_SUITE_P(DayAndMidnight, SaveFailureTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "AtMidnight" : "DuringTheDay");
                         });

TEST_F(MeterTest, StopGivesUpOnABusyWorkerAndReleaseWaitsForIt) {
  // Goal: a worker still inside its cycle when Stop gives up must not touch
  // a released meter.
  CWanmeter* meter = NewMeter();
  ASSERT_EQ(InitSettled(meter), 1);
  ASSERT_EQ(meter->Start(), 1);
  sink_.HoldCalls(true);
  Step(2);
  ASSERT_TRUE(sink_.WaitForEvents(2));  // the worker is inside the sink now

  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    meter->Stop();
    stopped = true;
  });
  Advance(2, kWorkerStopWaitMs);  // the notifier's thread and Stop's wait
  stopper.join();
  EXPECT_TRUE(stopped);

  std::atomic<bool> released{false};
  std::thread releaser([&] {
    ReleaseMeter(meter);
    released = true;
  });
  // Release has let the notifier's thread go, and its one wait left is the
  // one for the worker's cycle, which the sink still holds.
  EXPECT_TRUE(machine_.threads().WaitUntilRunning(1));
  EXPECT_TRUE(machine_.kernel().WaitUntilBlocked(1));
  EXPECT_FALSE(released);  // still waiting for the worker's cycle
  sink_.HoldCalls(false);
  releaser.join();
  EXPECT_TRUE(released);
  EXPECT_EQ(machine_.threads().running(), 0);
}

}  // namespace
}  // namespace wanmeter
