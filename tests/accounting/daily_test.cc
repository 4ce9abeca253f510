#include "accounting/daily.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/helpers/core_fixture.h"
#include "tests/accounting/day_fixture.h"
#include "tests/helpers/test_util.h"

namespace wanmeter {
namespace {

using platform::sim::MakeTime;
using testing::Day;
using testing::DaysOf;
using testing::MakeRecord;

class DailyTest : public testing::CoreTest {
 protected:
  // Today's record as a stored day of 2026-05-04 with some traffic, in
  // memory and in the today file, as the tray side has it after start.
  void StartOnMay4(std::uint64_t received = 400, std::uint64_t sent = 40) {
    ledger_.set_record(MakeRecord(2026, 5, 4, received, sent));
    ASSERT_TRUE(SaveToday(&store_, ledger_.record()).ok());
  }

  std::vector<Day> TodayFile() { return DaysOf(testing::FileRecords(sim_.env(), today_path().c_str())); }
  std::vector<Day> HistoryFile() { return DaysOf(testing::FileRecords(sim_.env(), history_path().c_str())); }
  int TodayCommits() { return sim_.files().CommitCount(today_path()); }
  Day Today() const { return testing::DayOf(ledger_.record()); }

  platform::Status Accumulate(std::uint64_t received, std::uint64_t sent, bool persist = true) {
    return AccumulateDelta(&ledger_, persist, TrafficDelta{received, sent});
  }
};

TEST_F(DailyTest, SameDayWritesOnlyAfterTraffic) {
  StartOnMay4();
  int commits = TodayCommits();
  EXPECT_TRUE(Accumulate(0, 0).ok());
  EXPECT_EQ(TodayCommits(), commits);
  EXPECT_TRUE(Accumulate(0, 1).ok());
  EXPECT_EQ(TodayCommits(), commits + 1);
  EXPECT_EQ(TodayFile(), (std::vector<Day>{{2026, 5, 4, 400, 41}}));
  EXPECT_TRUE(Accumulate(5, 0, 0).ok());  // not persisting: memory only
  EXPECT_EQ(TodayCommits(), commits + 1);
  EXPECT_EQ(Today(), (Day{2026, 5, 4, 405, 41}));
}

TEST_F(DailyTest, NewDayRollsOverAndWritesTheNewDayWithoutTraffic) {
  StartOnMay4();
  testing::PutHistory(&store_, {MakeRecord(2026, 5, 2, 7, 7)});
  sim_.clock().SetWallClock(MakeTime(2026, 5, 5, 0, 0, 5));
  EXPECT_TRUE(Accumulate(0, 0).ok());
  EXPECT_EQ(HistoryFile(), (std::vector<Day>{{2026, 5, 2, 7, 7}, {2026, 5, 4, 400, 40}}));
  EXPECT_EQ(TodayFile(), (std::vector<Day>{{2026, 5, 5, 0, 0}}));
  EXPECT_EQ(Today(), (Day{2026, 5, 5, 0, 0}));
  EXPECT_EQ(ledger_.record().date.wSecond, 5);  // the whole time is taken
}

TEST_F(DailyTest, NewDayWithoutPersistingTouchesNoFile) {
  StartOnMay4();
  int commits = TodayCommits();
  sim_.clock().SetWallClock(MakeTime(2026, 5, 5, 0, 1));
  EXPECT_TRUE(Accumulate(3, 4, 0).ok());
  EXPECT_EQ(TodayCommits(), commits);
  EXPECT_FALSE(sim_.files().HasFile(history_path()));
  EXPECT_EQ(Today(), (Day{2026, 5, 5, 3, 4}));
}

TEST_F(DailyTest, DaysOffMakeOneRolloverAndNoRecordsBetween) {
  StartOnMay4();
  sim_.clock().SetWallClock(MakeTime(2026, 5, 9, 7, 0));
  EXPECT_TRUE(Accumulate(1, 1).ok());
  EXPECT_EQ(HistoryFile(), (std::vector<Day>{{2026, 5, 4, 400, 40}}));
  EXPECT_EQ(TodayFile(), (std::vector<Day>{{2026, 5, 9, 1, 1}}));
}

// A clock that cannot be trusted (not yet set, set back, or before the
// history's newest day) files nothing under its own day: the traffic stays
// with the newest day the meter knows, and moves to the day the clock names
// once it can be trusted. No record before 2000 is written.
struct UntrustedCase {
  const char* what;
  SYSTEMTIME untrusted;  // the clock while it cannot be trusted
  platform::ClockSync sync_while_untrusted;
  SYSTEMTIME trusted;  // the clock once it can be
  std::vector<Day> history_before;
  std::vector<Day> history_after;
  std::vector<Day> today_after;
};

void PrintTo(const UntrustedCase& c, std::ostream* out) { *out << c.what; }

class UntrustedClock : public DailyTest, public ::testing::WithParamInterface<UntrustedCase> {};

TEST_P(UntrustedClock, KeepsTheTrafficForTheDayTheClockReaches) {
  const UntrustedCase& c = GetParam();
  std::vector<DayUsageRecord> history;
  for (const Day& d : c.history_before) history.push_back(MakeRecord(d.year, d.month, d.day, d.received, d.sent));
  if (!history.empty()) testing::PutHistory(&store_, history);
  StartOnMay4();
  EXPECT_FALSE(StoredDayFinished(&ledger_));  // the start learns the history's newest day

  sim_.clock().SetWallClock(c.untrusted);
  sim_.clock().SetSyncState(c.sync_while_untrusted);
  EXPECT_TRUE(Accumulate(100, 10).ok());
  EXPECT_TRUE(Accumulate(0, 0).ok());
  // Kept under the newest day the meter knows, where a meter that dies now
  // leaves it.
  EXPECT_EQ(TodayFile(), (std::vector<Day>{{2026, 5, 4, 500, 50}})) << c.what;
  EXPECT_EQ(HistoryFile(), c.history_before) << c.what;

  sim_.clock().SetWallClock(c.trusted);
  sim_.clock().SetSyncState(platform::ClockSync::kSynchronized);
  EXPECT_TRUE(Accumulate(1, 1).ok());
  EXPECT_EQ(HistoryFile(), c.history_after) << c.what;
  EXPECT_EQ(TodayFile(), c.today_after) << c.what;
  EXPECT_EQ(Today(), c.today_after.back()) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UntrustedClock,
    ::testing::Values(
        UntrustedCase{"a board's clock at 1970 before its time is set",
                      MakeTime(1970, 1, 1, 0, 0, 10),
                      platform::ClockSync::kUnknown,
                      MakeTime(2026, 5, 5, 9, 0),
                      {},
                      {{2026, 5, 4, 400, 40}},
                      {{2026, 5, 5, 101, 11}}},
        UntrustedCase{"a clock that looks right but the time service has not set",
                      MakeTime(2026, 5, 5, 9, 0),
                      platform::ClockSync::kUnsynchronized,
                      MakeTime(2026, 5, 6, 9, 0),
                      {},
                      {{2026, 5, 4, 400, 40}},
                      {{2026, 5, 6, 101, 11}}},
        UntrustedCase{"a clock set back a day",
                      MakeTime(2026, 5, 3, 23, 0),
                      platform::ClockSync::kUnknown,
                      MakeTime(2026, 5, 5, 0, 1),
                      {{2026, 5, 2, 7, 7}},
                      {{2026, 5, 2, 7, 7}, {2026, 5, 4, 400, 40}},
                      {{2026, 5, 5, 101, 11}}},
        UntrustedCase{"a clock before the history's newest day",
                      MakeTime(2026, 5, 5, 9, 0),
                      platform::ClockSync::kUnknown,
                      MakeTime(2026, 5, 6, 9, 0),
                      {{2026, 5, 6, 9, 9}},
                      {{2026, 5, 6, 9, 9}, {2026, 5, 4, 400, 40}},  // appended; the loads sort
                      {{2026, 5, 6, 101, 11}}},
        UntrustedCase{"a clock set back that comes back to the record's day",
                      MakeTime(2026, 5, 3, 23, 0),
                      platform::ClockSync::kUnknown,
                      MakeTime(2026, 5, 4, 23, 30),
                      {},
                      {},
                      {{2026, 5, 4, 501, 51}}}));

// Goal: a board that has never counted and starts at 1970 writes no record
// until its clock is set, and then files what it counted under that day.
TEST_F(DailyTest, NoRecordBeforeTheClockNamesADay) {
  sim_.clock().SetWallClock(MakeTime(1970, 1, 1, 0, 0, 10));
  InitTodayRecord(&ledger_);
  DayUsageRecord loaded = {};
  EXPECT_TRUE(CopyToday(&ledger_, &loaded, 1).ok());
  EXPECT_FALSE(StoredDayFinished(&ledger_));
  EXPECT_TRUE(Accumulate(52100, 52100).ok());
  EXPECT_TRUE(Accumulate(0, 0).ok());
  EXPECT_FALSE(sim_.files().HasFile(today_path()));
  EXPECT_FALSE(sim_.files().HasFile(history_path()));
  EXPECT_FALSE(SaveToday(&store_, ledger_.record()).ok());  // nor by anyone

  sim_.clock().SetWallClock(MakeTime(2026, 5, 4, 10, 0));
  EXPECT_TRUE(Accumulate(10, 10).ok());
  EXPECT_EQ(TodayFile(), (std::vector<Day>{{2026, 5, 4, 52110, 52110}}));
  EXPECT_FALSE(sim_.files().HasFile(history_path()));
}

// Goal: a today file that an older meter dated 1970 joins no history: its
// figures go to the first day the clock can be trusted with.
TEST_F(DailyTest, ATodayFileOf1970GoesToTheFirstTrustedDay) {
  testing::PutHistory(&store_, {MakeRecord(2026, 5, 3, 5, 5)});
  // Written as an older meter did, past the store's refusal.
  DayUsageRecord old_day = MakeRecord(1970, 1, 1, 104200, 0);
  ASSERT_TRUE(WriteDataFile(sim_.env(), today_path().c_str(), reinterpret_cast<const std::uint8_t*>(&old_day),
                            sizeof old_day, &kScrambleKey)
                  .ok());
  // The tray side's start: reload, no rollover of a day that is none.
  DayUsageRecord loaded = {};
  EXPECT_TRUE(CopyToday(&ledger_, &loaded, 1).ok());
  EXPECT_FALSE(StoredDayFinished(&ledger_));
  EXPECT_TRUE(Accumulate(1, 1).ok());
  EXPECT_EQ(HistoryFile(), (std::vector<Day>{{2026, 5, 3, 5, 5}}));
  EXPECT_EQ(TodayFile(), (std::vector<Day>{{2026, 5, 4, 104201, 1}}));
}

struct TrimCase {
  const char* what;
  std::size_t stored;
  bool holds_finished_day;
  std::size_t kept;
  std::size_t first_gone;  // stored records removed from the front
};

void PrintTo(const TrimCase& c, std::ostream* out) { *out << c.what; }

class HistoryTrim : public DailyTest, public ::testing::WithParamInterface<TrimCase> {};

TEST_P(HistoryTrim, KeepsTheLastThousandDays) {
  const TrimCase& c = GetParam();
  // One record a day from 2020-01-01 on (28 days to a month is enough
  // here), in ascending order; the last is the finished day when it holds it.
  std::vector<DayUsageRecord> stored;
  for (std::size_t i = 0; i < c.stored; ++i) {
    stored.push_back(MakeRecord(static_cast<int>(2020 + i / (12 * 28)), static_cast<int>(1 + (i / 28) % 12),
                                static_cast<int>(1 + i % 28), 1, 1));
  }
  if (c.holds_finished_day) stored.back().date = MakeTime(2026, 5, 4);
  testing::PutHistory(&store_, stored);
  StartOnMay4(400, 40);

  EXPECT_TRUE(RollOverDay(&ledger_).ok());
  std::vector<Day> history = HistoryFile();
  ASSERT_EQ(history.size(), c.kept) << c.what;
  EXPECT_EQ(history.front(), DaysOf({stored[c.first_gone]})[0]) << c.what;
  EXPECT_EQ(history.back(), (c.holds_finished_day ? Day{2026, 5, 4, 401, 41} : Day{2026, 5, 4, 400, 40}))
      << c.what;
}

INSTANTIATE_TEST_SUITE_P(Sizes, HistoryTrim,
                         ::testing::Values(TrimCase{"full, finished day new", 1000, false, 1000, 1},
                                           TrimCase{"full, finished day merged", 1000, true, 1000, 0},
                                           TrimCase{"three too many", 1003, false, 1000, 4},
                                           TrimCase{"below the limit", 999, false, 1000, 0}));

TEST_F(DailyTest, CopyTodayReloadsAndCopies) {
  StartOnMay4(400, 40);
  ledger_.set_record(MakeRecord(2026, 5, 4, 1, 1));
  EXPECT_TRUE(CopyToday(&ledger_, nullptr, 1).ok());
  EXPECT_EQ(Today(), (Day{2026, 5, 4, 400, 40}));
  // A today file held by a writer: the reload fails, the copy still comes.
  sim_.files().HoldForWriting(today_path());
  ledger_.set_record(MakeRecord(2026, 5, 4, 2, 2));
  DayUsageRecord copy = {};
  EXPECT_FALSE(CopyToday(&ledger_, &copy, 1).ok());
  EXPECT_EQ(testing::DayOf(copy), (Day{2026, 5, 4, 2, 2}));
  EXPECT_TRUE(CopyToday(&ledger_, &copy, false).ok());  // no reload: the record stands
}

// Goal: on a planted today file and history near 2^64, today's totals and
// the history's merge stop at the largest figure instead of wrapping to
// almost nothing.
TEST_F(DailyTest, TotalsStopAtTheLargestFigure) {
  StartOnMay4(UINT64_MAX - 100, UINT64_MAX);
  EXPECT_TRUE(Accumulate(1000, 1).ok());
  EXPECT_EQ(TodayFile(), (std::vector<Day>{{2026, 5, 4, UINT64_MAX, UINT64_MAX}}));
  EXPECT_TRUE(Accumulate(5, 0, 0).ok());  // not persisting alike
  EXPECT_EQ(Today(), (Day{2026, 5, 4, UINT64_MAX, UINT64_MAX}));

  testing::PutHistory(&store_, {MakeRecord(2026, 5, 4, UINT64_MAX - 5, 10)});
  sim_.clock().SetWallClock(MakeTime(2026, 5, 5, 0, 0));
  EXPECT_TRUE(Accumulate(0, 0).ok());
  EXPECT_EQ(HistoryFile(), (std::vector<Day>{{2026, 5, 4, UINT64_MAX, UINT64_MAX}}));
}

// Goal: a save of the same day that fails is not forgotten: the next cycle
// writes the totals even when it saw no traffic.
TEST_F(DailyTest, FailedSaveIsRepeatedByTheNextCycle) {
  StartOnMay4(400, 40);
  sim_.files().HoldForReading(today_path());
  EXPECT_FALSE(Accumulate(10, 0).ok());
  EXPECT_EQ(TodayFile(), (std::vector<Day>{{2026, 5, 4, 400, 40}}));
  EXPECT_EQ(Today(), (Day{2026, 5, 4, 410, 40}));
  sim_.files().Unhold(today_path());
  EXPECT_TRUE(Accumulate(0, 0).ok());
  EXPECT_EQ(TodayFile(), (std::vector<Day>{{2026, 5, 4, 410, 40}}));
  int commits = TodayCommits();
  EXPECT_TRUE(Accumulate(0, 0).ok());
  EXPECT_EQ(TodayCommits(), commits);
}

// Goal: a cycle, a rollover or a reload that fails says why, instead of a
// bare 0: here another program holds the file it needs.
TEST_F(DailyTest, AFailureCarriesTheReasonOfTheFileThatFailed) {
  StartOnMay4(400, 40);
  sim_.files().HoldForReading(today_path());
  EXPECT_TRUE(Accumulate(10, 0).IsBusy());  // the save of today's record
  sim_.files().Unhold(today_path());
  ASSERT_TRUE(Accumulate(0, 0).ok());

  sim_.files().HoldForWriting(history_path());
  sim_.clock().SetWallClock(MakeTime(2026, 5, 5, 0, 0));
  EXPECT_TRUE(Accumulate(0, 0).IsBusy());  // the rollover's history load
  EXPECT_TRUE(RollOverDay(&ledger_).IsBusy());
  sim_.files().Unhold(history_path());

  sim_.files().HoldForWriting(today_path());
  InitTodayRecord(&ledger_);
  EXPECT_TRUE(CopyToday(&ledger_, nullptr, true).IsBusy());
  AwaitTodayFile(&ledger_);
  EXPECT_TRUE(Accumulate(1, 1).IsBusy());  // the today file is still unread
  sim_.files().Unhold(today_path());
  EXPECT_TRUE(Accumulate(0, 0).ok());
}

// Goal: whichever allocation of a rollover fails, it returns 0 with both
// files as they were, leaks nothing, and a later try succeeds.
TEST_F(DailyTest, EveryAllocationFailureOfARolloverLeavesTheFiles) {
  testing::PutHistory(&store_, {MakeRecord(2026, 5, 1, 1, 1), MakeRecord(2026, 5, 2, 2, 2)});
  StartOnMay4(400, 40);
  const std::vector<Day> history = HistoryFile();
  const std::vector<Day> today = TodayFile();
  auto restore = [&] {
    testing::PutHistory(&store_, {MakeRecord(2026, 5, 1, 1, 1), MakeRecord(2026, 5, 2, 2, 2)});
    // And the ledger as the test began it: nothing of the files counted.
    InitTodayRecord(&ledger_);
    StartOnMay4(400, 40);
  };
  // The allocations of a rollover that succeeds.
  int attempts = sim_.memory().attempts();
  ASSERT_TRUE(RollOverDay(&ledger_).ok());
  int needed = sim_.memory().attempts() - attempts;
  restore();
  ASSERT_GT(needed, 4);
  // The fresh record's save needs no memory, so every allocation of a
  // rollover comes before the history is saved, and each failure stops the
  // rollover with both files as they were.
  for (int k = 0; k < needed; ++k) {
    SCOPED_TRACE(k);
    int failed = sim_.memory().failed_allocations();
    sim_.memory().FailAllocationAfter(k);
    EXPECT_FALSE(RollOverDay(&ledger_).ok());
    EXPECT_EQ(sim_.memory().failed_allocations(), failed + 1);
    EXPECT_EQ(sim_.memory().live_allocations(), 0u);
    EXPECT_EQ(HistoryFile(), history);
    EXPECT_EQ(TodayFile(), today);
  }
  // Only the fresh record's save may fail after the history is saved (a
  // reader holds the today file); the today file then still holds the day,
  // which counts as merged.
  restore();
  sim_.files().HoldForReading(today_path());
  EXPECT_TRUE(RollOverDay(&ledger_).ok());
  sim_.files().Unhold(today_path());
  EXPECT_EQ(HistoryFile().size(), 3u);
  EXPECT_EQ(TodayFile(), today);
  EXPECT_TRUE(ledger_.today_file_counted());
}

}  // namespace
}  // namespace wanmeter
