// The simulated machine's own side of waits and threads: virtual time, the
// controls that let a test step deterministically, and the fault switches.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "platform/errors.h"
#include "platform/sim/sim_machine.h"
#include "tests/helpers/sync_calls.h"

namespace wanmeter::platform::sim {
namespace {

// gtest builds a new fixture for each test, so virtual time, named objects and fault counters
// start afresh. The clock, kernel and sync used in a test all belong to the one machine_.
class SimKernelTest : public ::testing::Test {
 protected:
  SimMachine machine_;
  SimKernel& kernel() { return machine_.kernel(); }
  Sync& sync() { return machine_.sync(); }
};

TEST_F(SimKernelTest, TimedWaitEndsExactlyAtItsDeadlineAndNoEarlier) {
  auto event = testing::NewEvent(sync(), false, false);
  std::uint32_t result = 0;
  std::thread waiter([&] { result = testing::WaitOne(sync(), *event, 50); });
  // The waiter must be blocked before the clock moves. Otherwise it could start its 50 ms at 49
  // and the next step would not release it.
  ASSERT_TRUE(kernel().WaitUntilBlocked(1));
  machine_.clock().Advance(49);
  EXPECT_EQ(1, kernel().blocked()) << "49 ms do not reach a 50 ms deadline";
  machine_.clock().Advance(1);
  // The waiter thread writes result, so it is read only after the join.
  waiter.join();
  EXPECT_EQ(kWaitTimeout, result);
  EXPECT_EQ(50u, machine_.clock().MonotonicMs());
}

TEST_F(SimKernelTest, AdvanceToNextDeadlineEndsTheEarliestWaitFirst) {
  auto event = testing::NewEvent(sync(), false, false);
  std::thread late([&] { testing::WaitOne(sync(), *event, 300); });
  std::thread early([&] { testing::WaitOne(sync(), *event, 100); });
  // With both threads blocked at time 0 the deadlines are 300 and 100, whichever thread got there
  // first.
  ASSERT_TRUE(kernel().WaitUntilBlocked(2));
  std::uint64_t moved = 0;
  ASSERT_TRUE(kernel().AdvanceToNextDeadline(&moved));
  EXPECT_EQ(100u, moved);
  early.join();
  EXPECT_EQ(1, kernel().blocked());
  ASSERT_TRUE(kernel().AdvanceToNextDeadline(&moved));
  // The step is measured from the present time: the clock stands at 100, so reaching 300 moves it
  // by 200.
  EXPECT_EQ(200u, moved);
  late.join();
  // No timed wait is left, so there is no deadline to move to.
  EXPECT_FALSE(kernel().AdvanceToNextDeadline());
}

TEST_F(SimKernelTest, ASignalHandsTheUnitToOneBlockedWaiterAtOnce) {
  auto semaphore = testing::OpenSemaphore(sync(), L"SDE", 0, 5);
  std::thread a([&] { testing::WaitOne(sync(), *semaphore, kInfinite); });
  std::thread b([&] { testing::WaitOne(sync(), *semaphore, kInfinite); });
  ASSERT_TRUE(kernel().WaitUntilBlocked(2));
  ASSERT_TRUE(semaphore->Release(1).ok());
  // Counted at the release itself, not once the woken thread has run.
  EXPECT_EQ(1, kernel().blocked());
  // The unit went straight to a waiter, so it never shows in the count.
  EXPECT_EQ(0, kernel().SemaphoreCount(L"SDE"));
  // Which of the two threads took the first unit is left open, so neither can be joined until a
  // second unit is out.
  ASSERT_TRUE(semaphore->Release(1).ok());
  a.join();
  b.join();
  EXPECT_EQ(0, kernel().SemaphoreCount(L"SDE"));
}

TEST_F(SimKernelTest, TheWallClockMovesWithTheMonotonicClock) {
  struct Case {
    SYSTEMTIME from;
    std::uint64_t ms;
    SYSTEMTIME to;
  };
  // One second from 23:59:59.500 ends at 00:00:00.500 of the next day, so the date must roll while
  // the half second is kept.
  SYSTEMTIME before_midnight = MakeTime(2026, 5, 1, 23, 59, 59);
  before_midnight.wMilliseconds = 500;
  SYSTEMTIME after_midnight = MakeTime(2026, 5, 2, 0, 0, 0);
  after_midnight.wMilliseconds = 500;
  // After midnight come the turn of the year, one hour (3600000 ms) from 23:00 on 31 December, and
  // one day (86400000 ms) from 28 February: to the 29th in the leap year 2028, but to 1 March in
  // 2026.
  const Case cases[] = {
      {before_midnight, 1000, after_midnight},
      {MakeTime(2026, 12, 31, 23), 3600000, MakeTime(2027, 1, 1, 0)},
      {MakeTime(2028, 2, 28, 12), 86400000, MakeTime(2028, 2, 29, 12)},
      {MakeTime(2026, 2, 28, 12), 86400000, MakeTime(2026, 3, 1, 12)},
  };
  for (const Case& c : cases) {
    SimMachine machine;
    machine.clock().SetWallClock(c.from);
    machine.clock().Advance(c.ms);
    SYSTEMTIME now = machine.clock().LocalTime();
    // Compares the whole structure, eight 16-bit fields without padding, so the day of the week
    // must have moved too.
    EXPECT_EQ(0, std::memcmp(&c.to, &now, sizeof now))
        << now.wYear << "-" << now.wMonth << "-" << now.wDay << " " << now.wHour << ":" << now.wMinute
        << " dow " << now.wDayOfWeek;
  }
}

TEST_F(SimKernelTest, CreationFaultsFireWhereTheyAreSet) {
  // One creation passes, the next fails, and the third passes again: the fault fires once and is
  // spent.
  machine_.sync().FailEventCreationAfter(1);
  EXPECT_NE(nullptr, testing::NewEvent(sync(), true, false));
  Status status;
  EXPECT_EQ(nullptr, testing::NewEvent(sync(), true, false, &status));
  EXPECT_EQ(kErrorNotEnoughMemory, status.code());
  EXPECT_NE(nullptr, testing::NewEvent(sync(), true, false));
  EXPECT_EQ(1, machine_.sync().faults_fired());

  machine_.threads().FailNextStart();
  std::unique_ptr<platform::Thread> thread;
  EXPECT_EQ(kErrorNotEnoughMemory, machine_.threads().Start([](void*) {}, nullptr, &thread).code());
  EXPECT_EQ(nullptr, thread);
  EXPECT_EQ(1, machine_.threads().faults_fired());
  // A refused start is not counted as a started thread.
  EXPECT_EQ(0, machine_.threads().started());
}

TEST_F(SimKernelTest, AnAddressChangeCompletesEachPendingRegistrationOnce) {
  SimAddressChanges& changes = machine_.address_changes();
  auto event = testing::NewEvent(sync(), false, false);
  auto gone = testing::NewEvent(sync(), false, false);
  std::unique_ptr<AddressChangeRequest> request, cancelled;
  // A pending error code is the good result here: the request is registered and completes later
  // through its event.
  ASSERT_EQ(kErrorIoPending, changes.RequestNotification(*event, &request).code());
  ASSERT_EQ(kErrorIoPending, changes.RequestNotification(*gone, &cancelled).code());
  // Destroying the request withdraws its registration, which leaves one of two pending. Its event
  // must stay unset when the change fires below.
  cancelled.reset();
  EXPECT_EQ(1, changes.pending());

  EXPECT_EQ(1, changes.FireAddressChange());
  // This wait also clears the auto-reset event, so the later time-out on it shows that the second
  // change set nothing.
  EXPECT_EQ(0u, testing::WaitOne(sync(), *event, 0));
  EXPECT_EQ(0, changes.FireAddressChange()) << "the registration is used up";
  EXPECT_EQ(kWaitTimeout, testing::WaitOne(sync(), *event, 0));
  EXPECT_EQ(kWaitTimeout, testing::WaitOne(sync(), *gone, 0));

  changes.FailNextRegistration(kErrorNotSupported);
  std::unique_ptr<AddressChangeRequest> refused;
  EXPECT_EQ(kErrorNotSupported, changes.RequestNotification(*event, &refused).code());
  EXPECT_EQ(nullptr, refused);
  EXPECT_EQ(1, changes.faults_fired());
  // The withdrawn request still counts as a registration; the refused one does not.
  EXPECT_EQ(2, changes.registrations());
}

TEST_F(SimKernelTest, ModuleFactsAreWhatTheTestSets) {
  SimModuleInfo& module = machine_.module();
  module.SetCommandLine(L"host.exe /start");
  // Holds the pointer across the next SetCommandLine, which must not overwrite or free the text
  // behind it.
  const wchar_t* earlier = module.CommandLine();
  module.SetCommandLine(L"host.exe");
  EXPECT_STREQ(L"host.exe /start", earlier) << "a line handed out stays valid";
  EXPECT_STREQ(L"host.exe", module.CommandLine());
  module.SetCommandLine(nullptr);
  EXPECT_EQ(nullptr, module.CommandLine());

  module.SetModuleFileName(L"C:\\x\\wanmeter.dll");
  // Room for four characters and the terminator, which is just C:\x.
  wchar_t cut[5];
  module.ModuleFileName(cut, 5);
  EXPECT_STREQ(L"C:\\x", cut);
}

}  // namespace
}  // namespace wanmeter::platform::sim
