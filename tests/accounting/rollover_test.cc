// A finished day that cannot reach the history at once, because another
// process holds a data file across midnight, waits in the today file and in
// memory until the rollover succeeds, and is never counted twice.
#include <gtest/gtest.h>

#include <vector>

#include "accounting/daily.h"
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

class RolloverTest : public testing::CoreTest {
 protected:
  void SetUp() override {
    testing::PutHistory(&store_, {MakeRecord(2026, 5, 1, 11, 1)});
    ledger_.set_record(MakeRecord(2026, 5, 4, 400, 40));
    ASSERT_TRUE(SaveToday(&store_, ledger_.record()).ok());
  }

  Days TodayFile() { return DaysOf(testing::FileRecords(sim_.env(), today_path().c_str())); }
  Days HistoryFile() { return DaysOf(testing::FileRecords(sim_.env(), history_path().c_str())); }
  Day Today() const { return testing::DayOf(ledger_.record()); }
  platform::Status Accumulate(std::uint64_t received, std::uint64_t sent) {
    return AccumulateDelta(&ledger_, 1, TrafficDelta{received, sent});
  }
  void At(int day, int hour = 0, int minute = 0) {
    sim_.clock().SetWallClock(MakeTime(2026, 5, day, hour, minute));
  }
};

struct Holder {
  const char* what;
  bool hold_history;  // else the today file
  bool for_writing;
};

void PrintTo(const Holder& c, std::ostream* out) { *out << c.what; }

class HeldAcrossMidnight : public RolloverTest, public ::testing::WithParamInterface<Holder> {
 protected:
  std::wstring held() const { return GetParam().hold_history ? history_path() : today_path(); }
  void Hold() {
    if (GetParam().for_writing) {
      sim_.files().HoldForWriting(held());
    } else {
      sim_.files().HoldForReading(held());
    }
  }
};

TEST_P(HeldAcrossMidnight, FinishedDayWaitsInTheTodayFile) {
  Hold();
  At(5, 0, 0);
  EXPECT_FALSE(Accumulate(100, 10).ok());
  At(5, 0, 10);
  EXPECT_FALSE(Accumulate(50, 5).ok());
  sim_.files().Unhold(held());
  // Until now the files were as they stood before midnight.
  EXPECT_EQ(TodayFile(), (Days{{2026, 5, 4, 400, 40}}));
  EXPECT_EQ(HistoryFile(), (Days{{2026, 5, 1, 11, 1}}));
  EXPECT_EQ(Today(), (Day{2026, 5, 5, 150, 15}));

  // The next cycle, idle as it is, completes the rollover and writes the day.
  At(5, 0, 20);
  EXPECT_TRUE(Accumulate(0, 0).ok());
  EXPECT_EQ(HistoryFile(), (Days{{2026, 5, 1, 11, 1}, {2026, 5, 4, 400, 40}}));
  EXPECT_EQ(TodayFile(), (Days{{2026, 5, 5, 150, 15}}));
  // And the following midnight moves exactly that day.
  At(6);
  EXPECT_TRUE(Accumulate(0, 0).ok());
  EXPECT_EQ(HistoryFile(), (Days{{2026, 5, 1, 11, 1}, {2026, 5, 4, 400, 40}, {2026, 5, 5, 150, 15}}));
}

INSTANTIATE_TEST_SUITE_P(Holders, HeldAcrossMidnight,
                         ::testing::Values(Holder{"UI reads the history", true, false},
                                           Holder{"history held by a writer", true, true},
                                           Holder{"today file held by a writer", false, true}),
                         [](const auto& info) {
                           return std::string(info.param.hold_history ? "History" : "Today") +
                                  (info.param.for_writing ? "Writer" : "Reader");
                         });

// Goal: a day that ends while the previous day still waits is kept in
// memory and reaches the history with it.
TEST_F(RolloverTest, SecondMidnightWhileARolloverWaits) {
  sim_.files().HoldForReading(history_path());
  At(5, 9);
  EXPECT_FALSE(Accumulate(100, 10).ok());
  At(6, 9);
  EXPECT_FALSE(Accumulate(7, 0).ok());
  At(7, 9);
  EXPECT_FALSE(Accumulate(3, 3).ok());
  EXPECT_EQ(TodayFile(), (Days{{2026, 5, 4, 400, 40}}));
  EXPECT_EQ(ledger_.unsaved_day_count(), 2u);
  // A reload at a restart of the tray side keeps what only memory holds.
  DayUsageRecord copy = {};
  EXPECT_TRUE(CopyToday(&ledger_, &copy, 1).ok());
  EXPECT_EQ(testing::DayOf(copy), (Day{2026, 5, 7, 3, 3}));

  sim_.files().Unhold(history_path());
  EXPECT_TRUE(Accumulate(1, 0).ok());
  EXPECT_EQ(HistoryFile(),
            (Days{{2026, 5, 1, 11, 1}, {2026, 5, 4, 400, 40}, {2026, 5, 5, 100, 10}, {2026, 5, 6, 7, 0}}));
  EXPECT_EQ(TodayFile(), (Days{{2026, 5, 7, 4, 3}}));
  EXPECT_EQ(ledger_.unsaved_day_count(), 0u);
}

// Goal: the start-up catch-up of a stored day fails while the history is
// held; the first cycle after it leaves the day waiting, and it reaches the
// history once.
TEST_F(RolloverTest, CatchUpAtStartWhileTheHistoryIsHeld) {
  InitTodayRecord(&ledger_);  // a fresh meter: Init's record, nothing loaded
  sim_.files().HoldForReading(history_path());
  At(8, 7);
  DayUsageRecord stored = {};
  ASSERT_TRUE(CopyToday(&ledger_, &stored, 1).ok());
  ASSERT_EQ(testing::DayOf(stored), (Day{2026, 5, 4, 400, 40}));
  EXPECT_FALSE(RollOverDay(&ledger_).ok());
  EXPECT_TRUE(CopyToday(&ledger_, &stored, 1).ok());
  EXPECT_FALSE(Accumulate(5, 5).ok());
  EXPECT_EQ(TodayFile(), (Days{{2026, 5, 4, 400, 40}}));

  sim_.files().Unhold(history_path());
  EXPECT_TRUE(Accumulate(0, 0).ok());
  At(9, 7);
  EXPECT_TRUE(Accumulate(0, 0).ok());
  EXPECT_EQ(HistoryFile(), (Days{{2026, 5, 1, 11, 1}, {2026, 5, 4, 400, 40}, {2026, 5, 8, 5, 5}}));
}

// Goal: when the history is saved but the today file cannot be rewritten
// (the UI reads it at midnight), the finished day that the today file still
// holds is never merged a second time, and the new day is kept.
TEST_F(RolloverTest, TodayFileHeldAfterTheHistoryWasSaved) {
  sim_.files().HoldForReading(today_path());
  At(5, 0, 0);
  EXPECT_FALSE(Accumulate(100, 10).ok());  // the new day's save fails
  EXPECT_EQ(HistoryFile(), (Days{{2026, 5, 1, 11, 1}, {2026, 5, 4, 400, 40}}));
  EXPECT_EQ(TodayFile(), (Days{{2026, 5, 4, 400, 40}}));
  // Held until after the next midnight.
  At(6, 0, 0);
  EXPECT_FALSE(Accumulate(20, 2).ok());
  sim_.files().Unhold(today_path());
  EXPECT_TRUE(Accumulate(0, 0).ok());
  EXPECT_EQ(HistoryFile(), (Days{{2026, 5, 1, 11, 1}, {2026, 5, 4, 400, 40}, {2026, 5, 5, 100, 10}}));
  EXPECT_EQ(TodayFile(), (Days{{2026, 5, 6, 20, 2}}));
}

}  // namespace
}  // namespace wanmeter
