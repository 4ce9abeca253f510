// The observer base that runs its notification work on a thread of its own.
#include <gtest/gtest.h>

#include <atomic>

#include "notify/notify_cb.h"
#include "platform/sim/sim_machine.h"
#include "tests/helpers/sync_calls.h"

namespace wanmeter {
namespace {

using platform::kInfinite;
using platform::sim::SimMachine;

// Its work counts itself and waits until the test opens the gate.
class GatedWork : public CNotifyCbI {
 public:
  explicit GatedWork(SimMachine& machine)
      : CNotifyCbI(&machine.threads()),
        machine_(machine),
        gate_(testing::NewEvent(machine.sync(), true, false)) {}
  ~GatedWork() override { WaitForDispatch(); }
  void NotifyWork() override {
    ++runs;
    testing::WaitOne(machine_.sync(), *gate_, kInfinite);
  }
  void Open() { gate_->Set(); }
  std::atomic<int> runs{0};

 private:
  SimMachine& machine_;
  std::unique_ptr<platform::Event> gate_;
};

TEST(NotifyCbI, ANotificationDuringARunningDispatchIsDropped) {
  SimMachine machine;
  GatedWork observer(machine);
  observer.OnNotify();
  ASSERT_TRUE(machine.kernel().WaitUntilBlocked(1));  // the work runs
  EXPECT_TRUE(observer.dispatching());
  observer.OnNotify();
  EXPECT_EQ(1, machine.threads().started());

  observer.Open();
  ASSERT_TRUE(machine.threads().WaitUntilRunning(0));
  EXPECT_FALSE(observer.dispatching()) << "the thread cleared its handle";
  EXPECT_EQ(1, observer.runs.load());

  // Once the dispatch has ended, the next notification runs the work again.
  observer.OnNotify();
  ASSERT_TRUE(machine.threads().WaitUntilRunning(0));
  EXPECT_EQ(2, observer.runs.load());
  EXPECT_EQ(2, machine.threads().started());
}

TEST(NotifyCbI, ANotificationWithoutAThreadIsDropped) {
  SimMachine machine;
  GatedWork observer(machine);
  machine.threads().FailNextStart();
  observer.OnNotify();
  EXPECT_EQ(1, machine.threads().faults_fired());
  EXPECT_FALSE(observer.dispatching());
  EXPECT_EQ(0, observer.runs.load());
}

TEST(NotifyCbI, TheBaseAloneDoesNoWork) {
  SimMachine machine;
  CNotifyCbI observer(&machine.threads());
  observer.OnNotify();
  ASSERT_TRUE(machine.threads().WaitUntilRunning(0));
  EXPECT_EQ(1, machine.threads().started());
  EXPECT_FALSE(observer.dispatching());
}

}  // namespace
}  // namespace wanmeter
