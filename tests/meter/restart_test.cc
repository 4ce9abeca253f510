// A tray-side meter that starts on the files another one left: after a crash
// in the middle of a rollover, and while another program holds the today
// file. The finished day is never lost nor counted twice, and a day that the
// meter could not read is never overwritten.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "accounting/daily.h"
#include "meter/wanmeter.h"
#include "tests/helpers/core_fixture.h"
#include "tests/accounting/day_fixture.h"
#include "tests/helpers/test_util.h"

namespace wanmeter {
namespace {

using platform::sim::MakeTime;
using testing::Day;
using testing::DaysOf;
using testing::MakeRecord;
using Days = std::vector<Day>;

// A tray-side meter on the simulated machine as Init leaves it, without its
// semaphores and notifier: the meter whose start the tests drive.
class RestartTest : public ::testing::Test {
 protected:
  RestartTest() : meter_(sim_.env()) {
    meter_.store().SetDirectory(L"/apps/suite");
    sim_.clock().SetWallClock(MakeTime(2026, 5, 4, 8, 30));
    sink_.Probe(&meter_.interfaces(), &meter_.store());
    meter_.set_sink(&sink_);
    FillKeywordLists(&meter_.interfaces());
    InitTodayRecord(&meter_.ledger());
  }

  // Nothing the meter took from the machine's memory outlives a test once
  // its lists are cleared, as they are when it ends; the counter snapshot
  // keeps its sampling buffers until then.
  void TearDown() override {
    meter_.ClearLists();
    EXPECT_EQ(sim_.memory().live_allocations(), 0u);
    EXPECT_TRUE(sink_.locks_free());
  }

  std::wstring today_path() const { return meter_.store().today_file_path(); }
  std::wstring history_path() const { return meter_.store().history_file_path(); }
  Days TodayFile() { return DaysOf(testing::FileRecords(sim_.env(), today_path().c_str())); }
  Days HistoryFile() { return DaysOf(testing::FileRecords(sim_.env(), history_path().c_str())); }
  int TodayCommits() { return sim_.files().CommitCount(today_path()); }
  Day Today(CWanmeter& meter) const { return testing::DayOf(meter.ledger().record()); }
  platform::Status Accumulate(std::uint64_t received, std::uint64_t sent) {
    return AccumulateDelta(&meter_.ledger(), 1, TrafficDelta{received, sent});
  }
  void At(int day, int hour = 0, int minute = 0) {
    sim_.clock().SetWallClock(MakeTime(2026, 5, day, hour, minute));
  }

  // A meter of a new tray process on the same files, through Init's record
  // and Start's preparation.
  std::unique_ptr<CWanmeter> StartNewMeter() {
    auto meter = std::make_unique<CWanmeter>(sim_.env());
    meter->store().SetDirectory(L"/apps/suite");
    meter->set_sink(&sink_);
    InitTodayRecord(&meter->ledger());
    meter->PrepareMetering(false);
    return meter;
  }

  platform::sim::SimMachine sim_;
  testing::LockProbingSink sink_;
  CWanmeter meter_;
};

enum class Crash { kBeforeTheHistorySave, kBetweenTheSaves, kAfterTheTodaySave };

struct CrashCase {
  const char* what;
  Crash at;
};

void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.what; }

class RolloverCrash : public RestartTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(RolloverCrash, NextMeterNeitherLosesNorDoublesTheFinishedDay) {
  const CrashCase& c = GetParam();
  testing::PutHistory(&meter_.store(), {MakeRecord(2026, 5, 1, 11, 1)});
  // The day as the meter keeps it: Init's record, with its tag.
  DayUsageRecord day = meter_.ledger().record();
  day.bytes_received = 1000000;
  day.bytes_sent = 2000000;
  meter_.ledger().set_record(day);
  ASSERT_TRUE(SaveToday(&meter_.store(), meter_.ledger().record()).ok());
  ASSERT_NE(DayTag(meter_.ledger().record()), 0u);
  const int commits = TodayCommits();

  At(5);
  switch (c.at) {
    case Crash::kBeforeTheHistorySave:
      sim_.files().FailNextStagedWrite(platform::kErrorGenFailure);
      EXPECT_FALSE(RollOverDay(&meter_.ledger()).ok());
      EXPECT_EQ(sim_.files().faults_fired(), 1);
      EXPECT_EQ(HistoryFile(), (Days{{2026, 5, 1, 11, 1}}));
      break;
    case Crash::kBetweenTheSaves:
      sim_.files().HoldForReading(today_path());  // the fresh save fails
      EXPECT_TRUE(RollOverDay(&meter_.ledger()).ok());
      EXPECT_EQ(TodayCommits(), commits);
      EXPECT_EQ(HistoryFile(), (Days{{2026, 5, 1, 11, 1}, {2026, 5, 4, 1000000, 2000000}}));
      sim_.files().Unhold(today_path());
      break;
    case Crash::kAfterTheTodaySave:
      EXPECT_TRUE(RollOverDay(&meter_.ledger()).ok());
      EXPECT_EQ(TodayFile(), (Days{{2026, 5, 5, 0, 0}}));
      break;
  }
  // The meter dies here; nothing more of it runs.

  std::unique_ptr<CWanmeter> next = StartNewMeter();
  EXPECT_EQ(HistoryFile(), (Days{{2026, 5, 1, 11, 1}, {2026, 5, 4, 1000000, 2000000}}));
  EXPECT_EQ(TodayFile(), (Days{{2026, 5, 5, 0, 0}}));
  EXPECT_EQ(Today(*next), (Day{2026, 5, 5, 0, 0}));
  // And the next midnight moves the new day alone.
  At(6);
  EXPECT_TRUE(AccumulateDelta(&next->ledger(), 1, TrafficDelta{0, 0}).ok());
  EXPECT_EQ(HistoryFile(), (Days{{2026, 5, 1, 11, 1}, {2026, 5, 4, 1000000, 2000000}, {2026, 5, 5, 0, 0}}));
}

INSTANTIATE_TEST_SUITE_P(
    Points, RolloverCrash,
    ::testing::Values(CrashCase{"before the history save", Crash::kBeforeTheHistorySave},
                      CrashCase{"between the history and the today save", Crash::kBetweenTheSaves},
                      CrashCase{"after the fresh today save", Crash::kAfterTheTodaySave}),
    [](const auto& info) {
      switch (info.param.at) {
        case Crash::kBeforeTheHistorySave: return std::string("Before");
        case Crash::kBetweenTheSaves: return std::string("Between");
        case Crash::kAfterTheTodaySave: return std::string("After");
      }
      return std::string();
    });

struct TagCase {
  const char* what;
  int history_day;  // in May; the today file holds 4 May
  std::uint32_t history_tag;
  std::uint32_t today_tag;
  Days history;
  std::uint32_t last_tag;  // of the history's last record afterwards
};

void PrintTo(const TagCase& c, std::ostream* out) { *out << c.what; }

class RolloverTag : public RestartTest, public ::testing::WithParamInterface<TagCase> {};

// Goal: only the history's record of the same day with the same nonzero tag
// marks the today file's day as merged; files of older meters, which carry 0
// there, merge as they always did.
TEST_P(RolloverTag, MarksADayMergedOnlyByItsOwnTag) {
  const TagCase& c = GetParam();
  DayUsageRecord stored = MakeRecord(2026, 5, c.history_day, 300, 30);
  SetDayTag(&stored, c.history_tag);
  testing::PutHistory(&meter_.store(), {stored});
  DayUsageRecord today = MakeRecord(2026, 5, 4, 400, 40);
  SetDayTag(&today, c.today_tag);
  ASSERT_TRUE(SaveToday(&meter_.store(), today).ok());
  At(5);
  EXPECT_TRUE(RollOverDay(&meter_.ledger()).ok());
  EXPECT_EQ(HistoryFile(), c.history) << c.what;
  std::vector<DayUsageRecord> history = testing::FileRecords(sim_.env(), history_path().c_str());
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(DayTag(history.back()), c.last_tag) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Tags, RolloverTag,
    ::testing::Values(
        TagCase{"same day, same tag: merged already", 4, 0x51A7E, 0x51A7E, {{2026, 5, 4, 300, 30}}, 0x51A7E},
        TagCase{"same day, another tag", 4, 0x51A7E, 0x0BEEF, {{2026, 5, 4, 700, 70}}, 0x0BEEF},
        TagCase{"same day, no tags (older files)", 4, 0, 0, {{2026, 5, 4, 700, 70}}, 0},
        TagCase{"same day, an older file's history", 4, 0, 0x0BEEF, {{2026, 5, 4, 700, 70}}, 0x0BEEF},
        TagCase{"same tag on another day",
                3,
                0x51A7E,
                0x51A7E,
                {{2026, 5, 3, 300, 30}, {2026, 5, 4, 400, 40}},
                0x51A7E}));

struct HeldCase {
  const char* what;
  int file_day;  // in May; the meter starts on 4 May
  bool midnight_while_held;
  bool meter_had_the_file;  // metering restarts in a meter that read it
  Days history;
  Days today;
};

void PrintTo(const HeldCase& c, std::ostream* out) { *out << c.what; }

class TodayFileHeldAtStart : public RestartTest, public ::testing::WithParamInterface<HeldCase> {};

// Goal: a backup tool holds the today file for writing when the tray starts;
// the meter counts 5,210 bytes meanwhile and must not replace the day.
TEST_P(TodayFileHeldAtStart, NothingReplacesTheDayBeforeItIsRead) {
  const HeldCase& c = GetParam();
  testing::PutHistory(&meter_.store(), {MakeRecord(2026, 5, 1, 11, 1)});
  DayUsageRecord stored = MakeRecord(2026, 5, c.file_day, 5000000, 7000000);
  SetDayTag(&stored, 0x7A6);
  ASSERT_TRUE(SaveToday(&meter_.store(), stored).ok());
  At(4, 9);
  if (c.meter_had_the_file) {
    ASSERT_TRUE(CopyToday(&meter_.ledger(), nullptr, 1).ok());
  }

  sim_.files().HoldForWriting(today_path());
  meter_.PrepareMetering(false);
  if (!c.meter_had_the_file) {
    // Start could not read the file: the meter holds none of its figures.
    EXPECT_EQ(meter_.ledger().record().bytes_received, 0u) << c.what;
  }
  const int commits = TodayCommits();
  EXPECT_FALSE(Accumulate(5210, 5210).ok());
  if (c.midnight_while_held) {
    At(5, 0, 1);
    EXPECT_FALSE(Accumulate(100, 100).ok());
  }
  EXPECT_FALSE(Accumulate(0, 0).ok());
  EXPECT_EQ(TodayCommits(), commits) << c.what;
  sim_.files().Unhold(today_path());
  EXPECT_EQ(TodayFile(), (Days{{2026, 5, c.file_day, 5000000, 7000000}}));

  // The next cycle, idle as it is, reads the file and writes the day.
  EXPECT_TRUE(Accumulate(0, 0).ok());
  EXPECT_EQ(HistoryFile(), c.history) << c.what;
  EXPECT_EQ(TodayFile(), c.today) << c.what;
  EXPECT_EQ(Today(meter_), c.today.back()) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TodayFileHeldAtStart,
    ::testing::Values(
        HeldCase{"the same day", 4, false, false, {{2026, 5, 1, 11, 1}}, {{2026, 5, 4, 5005210, 7005210}}},
        HeldCase{"an earlier day",
                 3,
                 false,
                 false,
                 {{2026, 5, 1, 11, 1}, {2026, 5, 3, 5000000, 7000000}},
                 {{2026, 5, 4, 5210, 5210}}},
        HeldCase{"midnight while held",
                 4,
                 true,
                 false,
                 {{2026, 5, 1, 11, 1}, {2026, 5, 4, 5005210, 7005210}},
                 {{2026, 5, 5, 100, 100}}},
        HeldCase{"metering restarts in a meter that read the file",
                 4,
                 false,
                 true,
                 {{2026, 5, 1, 11, 1}},
                 {{2026, 5, 4, 5005210, 7005210}}}));

// A modem interface that persists between connections: a tray that starts
// while the link is down counts, once it comes up, only what passed since,
// not everything the kernel counted since the interface was made. Only an
// interface that was not there when the meter looked counts in full.
struct IdleLinkCase {
  const char* what;
  bool present_at_start;
  std::int32_t oper_status_at_start;
  std::uint32_t speed_at_start;
  std::uint64_t counted;  // each direction, once the link is up
};

void PrintTo(const IdleLinkCase& c, std::ostream* out) { *out << c.what; }

class IdleLinkAtStart : public RestartTest, public ::testing::WithParamInterface<IdleLinkCase> {
 protected:
  void ModemRow(std::int32_t oper_status, std::uint32_t speed, std::uint64_t octets) {
    sim_.adapters().SetInterfaceRow({7, 6, speed, oper_status, octets, octets});
  }
};

TEST_P(IdleLinkAtStart, CountsOnlyWhatPassedSinceTheMeterLooked) {
  const IdleLinkCase& c = GetParam();
  sim_.devices().AddDevice(kModemClassGuid);
  platform::sim::SimAdapter adapter;
  adapter.name = "{5D2F0E7C-0000-4000-8000-000000000007}";
  adapter.description = "HSPA 3G Modem";
  adapter.index = 7;
  adapter.type = 6;
  // What an earlier tray run saved of the day; the kernel counted 156,300
  // each way on the link since it was made.
  testing::PutHistory(&meter_.store(), {MakeRecord(2026, 5, 1, 11, 1)});
  ASSERT_TRUE(SaveToday(&meter_.store(), MakeRecord(2026, 5, 4, 52100, 52100)).ok());
  if (c.present_at_start) {
    sim_.adapters().AddAdapter(adapter);
    ModemRow(c.oper_status_at_start, c.speed_at_start, 156300);
  }
  std::unique_ptr<CWanmeter> meter = StartNewMeter();
  ASSERT_TRUE(meter->interfaces().monitored_interfaces().empty());

  // The link comes up and carries ten pings, 5,210 bytes each way.
  sim_.adapters().AddAdapter(adapter);
  ModemRow(5, 7200000, 156300 + 5210);
  meter->OnNotify();
  ASSERT_EQ(meter->interfaces().monitored_interfaces(), std::vector<std::uint32_t>{7});
  TrafficDelta delta = {};
  ASSERT_EQ(TakeDelta(&meter->snapshot(), sim_.env(), testing::ReadMonitoredOf{&meter->interfaces()}, &delta), 1);
  EXPECT_TRUE(AccumulateDelta(&meter->ledger(), 1, delta).ok());
  EXPECT_EQ(TodayFile(), (Days{{2026, 5, 4, 52100 + c.counted, 52100 + c.counted}})) << c.what;
  meter->ClearLists();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdleLinkAtStart,
    ::testing::Values(IdleLinkCase{"down at start", true, 2, 7200000, 5210},
                      IdleLinkCase{"down at start, of no known speed", true, 2, 0, 5210},
                      IdleLinkCase{"up at start, of no known speed", true, 5, 0, 5210},
                      IdleLinkCase{"made after the start", false, 0, 0, 156300 + 5210}));

}  // namespace
}  // namespace wanmeter
