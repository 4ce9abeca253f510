// The day rollover on the real files of the system that runs the tests (the
// Linux files, or the Windows files), while another process holds the
// history file: the finished day waits in the today file until the history
// can take it.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "accounting/daily.h"
#include "platform/sim/sim_machine.h"
#include "tests/core/day_fixture.h"
#include "tests/native_platform.h"
#include "tests/test_util.h"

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
  CWanmeter meter(env);
  meter.SetDataDirectory(dir.wpath().c_str());
  const std::wstring history = meter.history_file_path_;
  const std::wstring today = meter.today_file_path_;

  clock.SetWallClock(MakeTime(2026, 5, 4, 23, 59));
  testing::PutHistory(&meter, {MakeRecord(2026, 5, 1, 11, 1)});
  meter.today_record_ = MakeRecord(2026, 5, 4, 400, 40);
  ASSERT_EQ(SaveToday(&meter, meter.today_record_), 1);
  {
    testing::HeldFile reader(dir.path() + "/netmonmballday.dat", false);
    ASSERT_TRUE(reader.holding());
    clock.SetWallClock(MakeTime(2026, 5, 5, 0, 0));
    EXPECT_EQ(AccumulateDelta(&meter, 1, TrafficDelta{100, 10}), 0);
    EXPECT_EQ(AccumulateDelta(&meter, 1, TrafficDelta{50, 5}), 0);
    EXPECT_EQ(DaysOf(testing::FileRecords(env, today.c_str())),
              (Days{{2026, 5, 4, 400, 40}}));
  }
  EXPECT_EQ(AccumulateDelta(&meter, 1, TrafficDelta{0, 0}), 1);
  EXPECT_EQ(DaysOf(testing::FileRecords(env, history.c_str())),
            (Days{{2026, 5, 1, 11, 1}, {2026, 5, 4, 400, 40}}));
  EXPECT_EQ(DaysOf(testing::FileRecords(env, today.c_str())),
            (Days{{2026, 5, 5, 150, 15}}));
}

}  // namespace
}  // namespace wanmeter
