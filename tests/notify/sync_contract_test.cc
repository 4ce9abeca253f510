// The contract of the events, named semaphores, waits and threads of the
// seam, written once; here on the simulated machine, and on each native
// backend that keeps it in a file of its own.
#include "tests/notify/sync_contract.h"

#include <atomic>
#include <string>

#include "platform/errors.h"

namespace wanmeter::platform {
namespace {

// The largest value a signed 32-bit count can hold.
constexpr std::int32_t kFullRange = 0x7fffffff;
const wchar_t kName[] = L"SDB{C02C1222-177D-4871-A7B2-87FF96AD4A09}";
const wchar_t kOtherName[] = L"SDE{70C2C39D-A9E5-497f-B9B7-1762274F2111}";

TEST_P(SyncContract, EventsKeepOrDropTheirStateAsTheirResetModeSays) {
  auto manual = sync().MakeEvent(true, true);
  auto automatic = sync().MakeEvent(false, true);
  ASSERT_TRUE(manual && automatic);

  EXPECT_EQ(0u, sync().WaitForOne(*manual, 0));
  EXPECT_EQ(0u, sync().WaitForOne(*manual, 0)) << "manual reset stays set";
  manual->Reset();
  EXPECT_EQ(kWaitTimeout, sync().WaitForOne(*manual, 0));

  EXPECT_EQ(0u, sync().WaitForOne(*automatic, 0));
  EXPECT_EQ(kWaitTimeout, sync().WaitForOne(*automatic, 0)) << "taken by one";
  // Two sets with no wait between them release one waiter, unlike two units of a semaphore.
  automatic->Set();
  automatic->Set();
  EXPECT_EQ(0u, sync().WaitForOne(*automatic, 0));
  EXPECT_EQ(kWaitTimeout, sync().WaitForOne(*automatic, 0)) << "sets do not add up";

  auto unset = sync().MakeEvent(false, false);
  ASSERT_TRUE(unset);
  EXPECT_EQ(kWaitTimeout, sync().WaitForOne(*unset, 0));
}

TEST_P(SyncContract, SemaphoreCountsUpToItsMaximumAndRefusesMore) {
  auto semaphore = sync().CreateNamedSemaphore(kName, 2, 3);
  ASSERT_TRUE(semaphore);
  // Draining gives back the initial 2 and leaves 0, so the release of 3 just reaches the maximum
  // and one more is refused.
  EXPECT_EQ(2, Drain(*semaphore));
  EXPECT_TRUE(semaphore->Release(3));
  // Clears the code first, so that the one read below can only come from this release.
  SetLastErrorCode(kErrorSuccess);
  EXPECT_FALSE(semaphore->Release(1));
  EXPECT_EQ(kErrorTooManyPosts, GetLastErrorCode());
  EXPECT_FALSE(semaphore->Release(0));
  EXPECT_FALSE(semaphore->Release(-1));
  EXPECT_EQ(3, Drain(*semaphore)) << "a refused release adds nothing";

  // The full range of the meter's semaphores, without overflow at the top.
  auto wide = sync().CreateNamedSemaphore(kOtherName, kFullRange - 1, kFullRange);
  ASSERT_TRUE(wide);
  // Brings the count to the maximum exactly. Adding even 1 more would leave the 32-bit range, so
  // the refusal must not depend on a sum that wraps.
  EXPECT_TRUE(wide->Release(1));
  EXPECT_FALSE(wide->Release(1));
  EXPECT_FALSE(wide->Release(kFullRange));
}

TEST_P(SyncContract, OneNameIsOneCountThatOutlivesItsHandles) {
  auto first = sync().CreateNamedSemaphore(kName, 0, 5);
  // Opening the existing object keeps its count and maximum.
  auto second = sync().CreateNamedSemaphore(kName, 4, 10);
  auto other = sync().CreateNamedSemaphore(kOtherName, 0, 5);
  ASSERT_TRUE(first && second && other);
  EXPECT_EQ(0, Drain(*second));
  // Six would fit the maximum of 10 asked for by the second call but not the 5 of the first, so
  // the refusal shows which one holds. The empty drain above likewise rules out the initial 4.
  EXPECT_FALSE(second->Release(6));
  ASSERT_TRUE(first->Release(2));
  EXPECT_EQ(0, Drain(*other));
  EXPECT_EQ(2, Drain(*second));

  // Leaves one unit in the semaphore and drops both handles to it. Opening the name again with an
  // initial count of 0 still finds that unit.
  ASSERT_TRUE(first->Release(1));
  first.reset();
  second.reset();
  auto again = sync().CreateNamedSemaphore(kName, 0, 5);
  ASSERT_TRUE(again);
  EXPECT_EQ(1, Drain(*again));
}

TEST_P(SyncContract, RefusesSemaphoreArgumentsThatMakeNoSemaphore) {
  struct Case {
    const wchar_t* name;
    std::int32_t initial;
    std::int32_t maximum;
  };
  // The last three cases break the rule that the maximum is at least 1 and the initial count lies
  // between 0 and the maximum.
  for (const Case& c : {Case{nullptr, 0, 1}, Case{L"", 0, 1}, Case{kName, 2, 1},
                        Case{kName, 0, 0}, Case{kName, -1, 1}}) {
    // Every case expects the same code, so without this reset a case that set none would pass on
    // the one left by the case before.
    SetLastErrorCode(kErrorSuccess);
    EXPECT_EQ(nullptr, sync().CreateNamedSemaphore(c.name, c.initial, c.maximum))
        << c.initial << "/" << c.maximum;
    EXPECT_EQ(kErrorInvalidParameter, GetLastErrorCode());
  }
}

TEST_P(SyncContract, WaitForAnyTakesOnlyTheLowestSignalledObject) {
  auto semaphore = sync().CreateNamedSemaphore(kName, 1, 5);
  auto automatic = sync().MakeEvent(false, true);
  auto manual = sync().MakeEvent(true, true);
  ASSERT_TRUE(semaphore && automatic && manual);
  Waitable* all[] = {semaphore.get(), automatic.get(), manual.get()};
  // All three are signalled. The first wait takes the semaphore's only unit, the second the
  // automatic event, and the manual event then answers 2 until it is reset. A wait that consumed
  // more than its own object would break this sequence.
  EXPECT_EQ(0u, sync().WaitForAny(all, 3, 0));
  EXPECT_EQ(1u, sync().WaitForAny(all, 3, 0));
  EXPECT_EQ(2u, sync().WaitForAny(all, 3, 0));
  EXPECT_EQ(2u, sync().WaitForAny(all, 3, 0));
  manual->Reset();
  EXPECT_EQ(kWaitTimeout, sync().WaitForAny(all, 3, 0));
}

TEST_P(SyncContract, WaitForAnyFailsOnAListItCannotWaitOn) {
  // A waitable that the backend did not make, and so cannot wait on.
  class Foreign : public Waitable {};
  auto semaphore = sync().CreateNamedSemaphore(kName, 1, 5);
  ASSERT_TRUE(semaphore);
  Foreign foreign;
  // The semaphore stands first and has a unit to take, so a wait that took it before checking the
  // rest of the list would be caught by the drain at the end.
  Waitable* with_null[] = {semaphore.get(), nullptr};
  Waitable* with_foreign[] = {semaphore.get(), &foreign};
  Waitable* too_many[kMaxWaitObjects + 1];
  for (Waitable*& w : too_many) w = semaphore.get();
  EXPECT_EQ(kWaitFailed, sync().WaitForAny(with_null, 0, 0));
  EXPECT_EQ(kWaitFailed, sync().WaitForAny(with_null, 2, 0));
  EXPECT_EQ(kWaitFailed, sync().WaitForAny(with_foreign, 2, 0));
  EXPECT_EQ(kWaitFailed, sync().WaitForAny(too_many, kMaxWaitObjects + 1, 0));
  EXPECT_EQ(1, Drain(*semaphore)) << "a failed wait takes nothing";
}

TEST_P(SyncContract, TimedWaitsEndByTheirTimeOut) {
  auto semaphore = sync().CreateNamedSemaphore(kName, 0, 5);
  auto event = sync().MakeEvent(false, false);
  ASSERT_TRUE(semaphore && event);
  Waitable* both[] = {semaphore.get(), event.get()};
  // Neither object is signalled, so the 30 ms time-out is the only way out of the wait.
  EXPECT_EQ(kWaitTimeout, backend_->RunToTimeout(
                              [&] { return sync().WaitForAny(both, 2, 30); }));
  EXPECT_EQ(kWaitTimeout, backend_->RunToTimeout(
                              [&] { return sync().WaitForOne(*semaphore, 30); }));
}

TEST_P(SyncContract, AWaitWithoutTimeOutWakesOnEitherObject) {
  // The value is both the index of the object to signal and the result expected from the wait.
  for (std::uint32_t signalled : {0u, 1u}) {
    auto semaphore = sync().CreateNamedSemaphore(kName, 0, 5);
    auto event = sync().MakeEvent(false, false);
    ASSERT_TRUE(semaphore && event);
    Waitable* both[] = {semaphore.get(), event.get()};
    // The cast to void gives both arms of the conditional the same type, since Release returns a
    // value.
    std::uint32_t woke = backend_->SignalWhileBlocked(
        [&] { return sync().WaitForAny(both, 2, kInfinite); },
        [&] { signalled == 0 ? (void)semaphore->Release(1) : event->Set(); });
    EXPECT_EQ(signalled, woke);
    // The name's count outlives its handles, so a unit left here would also end the next round's
    // wait, with index 0 instead of 1.
    EXPECT_EQ(0, Drain(*semaphore)) << "the wait took the unit";
  }
}

// Shared by the test and its thread, so it must live until the thread has been joined. The counter
// is atomic because both sides use it.
struct ThreadCase {
  Sync* sync;
  Event* gate;
  std::atomic<int> ran{0};
};

void GatedBody(void* raw) {
  auto* c = static_cast<ThreadCase*>(raw);
  c->ran++;
  c->sync->WaitForOne(*c->gate, kInfinite);
}

TEST_P(SyncContract, ThreadRunsItsBodyAndJoinsWithinItsTimeOut) {
  auto gate = sync().MakeEvent(true, false);
  ASSERT_TRUE(gate);
  ThreadCase c;
  c.sync = &sync();
  c.gate = gate.get();
  // The gate is still closed, so the body stays in its wait and the short join below has to time
  // out.
  auto thread = backend_->threads().Start(&GatedBody, &c);
  ASSERT_TRUE(thread);
  // The body and the join are both blocked before the join can time out.
  EXPECT_EQ(kWaitTimeout,
            backend_->RunToTimeout(
                [&] { return thread->Join(20) ? 0u : kWaitTimeout; }, 2));
  gate->Set();
  EXPECT_TRUE(thread->Join(kInfinite));
  EXPECT_TRUE(thread->Join(0)) << "a joined thread stays joined";
  EXPECT_EQ(1, c.ran.load());
}

// The kind's name becomes the suffix of each test's name, so it may hold only letters, digits and
// underscores and must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Backends, SyncContract,
                         ::testing::Values(testing::SyncBackendKind{"sim", &testing::MakeSimSyncBackend}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wanmeter::platform
