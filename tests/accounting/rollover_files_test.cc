// The day rollover on the real files of the system that runs the tests (the
// Linux files, or the Windows files), while another process holds the
// history file: the finished day waits in the today file until the history
// can take it, and a history that the rollover cannot read in full is kept
// aside for repair before the rollover replaces it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "accounting/daily.h"
#include "platform/sim/sim_machine.h"
#include "tests/accounting/day_fixture.h"
#include "tests/helpers/native_platform.h"
#include "tests/helpers/test_util.h"

namespace wanmeter {
namespace {

using platform::sim::MakeTime;
using testing::DaysOf;
using testing::MakeRecord;
using Days = std::vector<testing::Day>;

// A midnight on this machine's own files, with a real process of its own
// holding the history file open for reading, as the UI side does.
TEST(RolloverOnRealFiles, HistoryHeldByAnotherProcessAcrossMidnight) {
  testing::TempDir dir;
  std::unique_ptr<testing::NativePlatform> native = testing::MakeNativePlatform();
  platform::sim::SimClock clock;  // midnight comes when the test says
  platform::Env env = native->env();
  env.clock = &clock;
  UsageStore store(env);
  TodayLedger ledger(&store);
  store.SetDirectory(dir.wpath().c_str());
  const std::wstring history = store.history_file_path();
  const std::wstring today = store.today_file_path();

  clock.SetWallClock(MakeTime(2026, 5, 4, 23, 59));
  testing::PutHistory(&store, {MakeRecord(2026, 5, 1, 11, 1)});
  ledger.set_record(MakeRecord(2026, 5, 4, 400, 40));
  ASSERT_TRUE(SaveToday(&store, ledger.record()).ok());
  {
    testing::HeldFile reader(dir.path() + "/netmonmballday.dat", false);
    ASSERT_TRUE(reader.holding());
    clock.SetWallClock(MakeTime(2026, 5, 5, 0, 0));
    EXPECT_FALSE(AccumulateDelta(&ledger, 1, TrafficDelta{100, 10}).ok());
    EXPECT_FALSE(AccumulateDelta(&ledger, 1, TrafficDelta{50, 5}).ok());
    EXPECT_EQ(DaysOf(testing::FileRecords(env, today.c_str())), (Days{{2026, 5, 4, 400, 40}}));
  }
  EXPECT_TRUE(AccumulateDelta(&ledger, 1, TrafficDelta{0, 0}).ok());
  EXPECT_EQ(DaysOf(testing::FileRecords(env, history.c_str())),
            (Days{{2026, 5, 1, 11, 1}, {2026, 5, 4, 400, 40}}));
  EXPECT_EQ(DaysOf(testing::FileRecords(env, today.c_str())), (Days{{2026, 5, 5, 150, 15}}));
}

std::vector<std::uint8_t> RawBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void PutRawBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The tray side's store and ledger on this machine's files, the day before
// midnight.
struct TrayOnRealFiles {
  TrayOnRealFiles() : native(testing::MakeNativePlatform()), env(native->env()) {
    env.clock = &clock;
    store = std::make_unique<UsageStore>(env);
    ledger = std::make_unique<TodayLedger>(store.get());
    store->SetDirectory(dir.wpath().c_str());
    store->set_writes_data_files(true);
    clock.SetWallClock(MakeTime(2026, 5, 4, 23, 59));
  }
  std::string Native(const char* name) const { return dir.path() + "/" + name; }

  testing::TempDir dir;
  std::unique_ptr<testing::NativePlatform> native;
  platform::sim::SimClock clock;
  platform::Env env;
  std::unique_ptr<UsageStore> store;
  std::unique_ptr<TodayLedger> ledger;
};

TEST(RolloverOnRealFiles, ADamagedHistoryWaitsWhileTheUiSideReadsItThenGoesAside) {
  TrayOnRealFiles tray;
  UsageStore& store = *tray.store;
  TodayLedger& ledger = *tray.ledger;
  testing::PutHistory(&store, {MakeRecord(2026, 5, 1, 11, 1)});
  ledger.set_record(MakeRecord(2026, 5, 4, 400, 40));
  ASSERT_TRUE(SaveToday(&store, ledger.record()).ok());
  const std::string history = tray.Native("netmonmballday.dat");
  std::vector<std::uint8_t> damaged = RawBytes(history);
  damaged[70] ^= 1;
  PutRawBytes(history, damaged);
  {
    testing::HeldFile reader(history, false);
    ASSERT_TRUE(reader.holding());
    tray.clock.SetWallClock(MakeTime(2026, 5, 5, 0, 0));
    EXPECT_FALSE(AccumulateDelta(&ledger, 1, TrafficDelta{100, 10}).ok());
    // Neither moved nor replaced while the other process reads it.
    EXPECT_EQ(RawBytes(history), damaged);
    EXPECT_EQ(tray.dir.List().size(), 2u);
    EXPECT_EQ(DaysOf(testing::FileRecords(tray.env, store.today_file_path())), (Days{{2026, 5, 4, 400, 40}}));
  }
  EXPECT_TRUE(AccumulateDelta(&ledger, 1, TrafficDelta{0, 0}).ok());
  EXPECT_EQ(RawBytes(tray.Native("netmonmballday.dat.damaged-20260505-000000")), damaged);
  EXPECT_EQ(DaysOf(testing::FileRecords(tray.env, store.history_file_path())), (Days{{2026, 5, 4, 400, 40}}));
  EXPECT_EQ(DaysOf(testing::FileRecords(tray.env, store.today_file_path())), (Days{{2026, 5, 5, 100, 10}}));
}

TEST(RolloverOnRealFiles, TheRecordsBehindABadRecordOutliveTheRollover) {
  // Goal: reading the history ends at a record whose size field is not 40;
  // the rollover's save must not be the end of the days behind it.
  TrayOnRealFiles tray;
  UsageStore& store = *tray.store;
  TodayLedger& ledger = *tray.ledger;
  DayUsageRecord bad = MakeRecord(2026, 5, 3, 33, 3);
  bad.size = 7;
  testing::PutHistory(&store, {MakeRecord(2026, 5, 1, 11, 1), MakeRecord(2026, 5, 2, 22, 2), bad,
                               MakeRecord(2026, 4, 30, 44, 4)});
  const std::vector<std::uint8_t> original = RawBytes(tray.Native("netmonmballday.dat"));
  ledger.set_record(MakeRecord(2026, 5, 4, 400, 40));
  ASSERT_TRUE(SaveToday(&store, ledger.record()).ok());

  tray.clock.SetWallClock(MakeTime(2026, 5, 5, 0, 0));
  EXPECT_TRUE(AccumulateDelta(&ledger, 1, TrafficDelta{1, 1}).ok());
  EXPECT_EQ(DaysOf(testing::FileRecords(tray.env, store.history_file_path())),
            (Days{{2026, 5, 1, 11, 1}, {2026, 5, 2, 22, 2}, {2026, 5, 4, 400, 40}}));
  const std::string aside = tray.Native("netmonmballday.dat.damaged-20260505-000000");
  EXPECT_EQ(RawBytes(aside), original);
  const std::wstring waside(aside.begin(), aside.end());
  EXPECT_EQ(DaysOf(testing::FileRecords(tray.env, waside.c_str())),
            (Days{{2026, 5, 1, 11, 1}, {2026, 5, 2, 22, 2}, {2026, 5, 3, 33, 3}, {2026, 4, 30, 44, 4}}));
}

}  // namespace
}  // namespace wanmeter
