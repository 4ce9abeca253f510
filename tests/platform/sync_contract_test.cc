// The contract of the seam's events, named semaphores and waits, written
// once; each backend's file runs it (backends.h).
#include "tests/platform/sync_contract.h"

#include <string>

#include "platform/errors.h"
#include "tests/helpers/sync_calls.h"

namespace wanmeter::platform {
namespace {

using testing::NewEvent;
using testing::OpenSemaphore;
using testing::WaitAny;
using testing::WaitOne;

// The largest signed 32-bit value, so one unit more cannot be held in the count's type.
constexpr std::int32_t kFullRange = 0x7fffffff;

TEST_P(SyncContract, EventsKeepOrDropTheirStateAsTheirResetModeSays) {
  // The first flag chooses manual reset, the second whether the event starts set.
  auto manual = NewEvent(sync(), true, true);
  auto automatic = NewEvent(sync(), false, true);
  ASSERT_TRUE(manual && automatic);

  EXPECT_EQ(0u, WaitOne(sync(), *manual, 0));
  EXPECT_EQ(0u, WaitOne(sync(), *manual, 0)) << "manual reset stays set";
  manual->Reset();
  EXPECT_EQ(kWaitTimeout, WaitOne(sync(), *manual, 0));

  EXPECT_EQ(0u, WaitOne(sync(), *automatic, 0));
  EXPECT_EQ(kWaitTimeout, WaitOne(sync(), *automatic, 0)) << "taken by one";
  // Two sets before any wait leave one signal: the first wait takes it and the second times out.
  automatic->Set();
  automatic->Set();
  EXPECT_EQ(0u, WaitOne(sync(), *automatic, 0));
  EXPECT_EQ(kWaitTimeout, WaitOne(sync(), *automatic, 0)) << "sets do not add up";

  auto unset = NewEvent(sync(), false, false);
  ASSERT_TRUE(unset);
  EXPECT_EQ(kWaitTimeout, WaitOne(sync(), *unset, 0));
}

TEST_P(SyncContract, SemaphoreCountsUpToItsMaximumAndRefusesMore) {
  auto semaphore = OpenSemaphore(sync(), Name().c_str(), 2, 3);
  ASSERT_TRUE(semaphore);
  EXPECT_EQ(2, Drain(*semaphore));
  // The drain left the count at 0, so three units fill the semaphore exactly to its maximum and
  // the next one must be refused.
  EXPECT_TRUE(semaphore->Release(3).ok());
  EXPECT_EQ(kErrorTooManyPosts, semaphore->Release(1).code());
  for (std::int32_t none : {0, -1}) {
    EXPECT_EQ(kErrorInvalidParameter, semaphore->Release(none).code()) << none;
  }
  EXPECT_EQ(3, Drain(*semaphore)) << "a refused release adds nothing";

  // The full range of the meter's semaphores, without overflow at the top.
  auto wide = OpenSemaphore(sync(), OtherName().c_str(), kFullRange - 1, kFullRange);
  ASSERT_TRUE(wide);
  // Goes from one below the maximum to the maximum itself, which is still allowed.
  EXPECT_TRUE(wide->Release(1).ok());
  EXPECT_FALSE(wide->Release(1).ok());
  // The count is already full here, so adding the two numbers as signed 32-bit values would
  // overflow; the release must be refused all the same.
  EXPECT_FALSE(wide->Release(kFullRange).ok());
}

TEST_P(SyncContract, OneNameIsOneCountForEveryHandle) {
  auto first = OpenSemaphore(sync(), Name().c_str(), 0, 5);
  // Opening the existing object keeps its count and maximum.
  auto second = OpenSemaphore(sync(), Name().c_str(), 4, 10);
  auto other = OpenSemaphore(sync(), OtherName().c_str(), 0, 5);
  ASSERT_TRUE(first && second && other);
  // The 4 asked for at the second opening was ignored; had it counted, four units would be found
  // here.
  EXPECT_EQ(0, Drain(*second));
  // Six is above the first maximum of 5 but below the 10 of the second opening, so the refusal
  // shows which of them holds.
  EXPECT_EQ(kErrorTooManyPosts, second->Release(6).code());
  ASSERT_TRUE(first->Release(2).ok());
  EXPECT_EQ(0, Drain(*other));
  // Units released through one handle are taken through another, while the other name saw none of
  // them.
  EXPECT_EQ(2, Drain(*second));
}

TEST_P(SyncContract, ASemaphoreEndsWithItsLastHandle) {
  auto first = OpenSemaphore(sync(), Name().c_str(), 0, 5);
  {
    // This handle closes at the end of the block, but its unit must outlive it because first still
    // holds the object.
    auto second = OpenSemaphore(sync(), Name().c_str(), 0, 5);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(second->Release(1).ok());
  }
  // One handle left: the name lives on with its unit and ignores a new
  // initial count and maximum.
  auto kept = OpenSemaphore(sync(), Name().c_str(), 3, 9);
  ASSERT_TRUE(kept);
  // One unit is the one released above; 3 would mean that the new initial count had been applied.
  EXPECT_EQ(1, Drain(*kept));
  // Five units fill the semaphore again, and they are still in it when both handles go.
  ASSERT_TRUE(kept->Release(5).ok());
  EXPECT_FALSE(kept->Release(1).ok()) << "the first maximum holds";
  kept.reset();
  first.reset();
  // No handle left: the units went with the object, and the name is made
  // afresh with the new counts.
  auto again = OpenSemaphore(sync(), Name().c_str(), 3, 4);
  ASSERT_TRUE(again);
  // Finds the new initial count, not the five units left before.
  EXPECT_EQ(3, Drain(*again));
  EXPECT_TRUE(again->Release(4).ok());
  EXPECT_FALSE(again->Release(1).ok()) << "the new maximum holds";
}

// The cases are a missing or empty name, an initial count above the maximum, a maximum of zero and
// a negative initial count.
TEST_P(SyncContract, RefusesSemaphoreArgumentsThatMakeNoSemaphore) {
  struct Case {
    const wchar_t* name;
    std::int32_t initial;
    std::int32_t maximum;
  };
  // Keeps the string alive while the cases hold pointers into it.
  const std::wstring name = Name();
  for (const Case& c : {Case{nullptr, 0, 1}, Case{L"", 0, 1}, Case{name.c_str(), 2, 1},
                        Case{name.c_str(), 0, 0}, Case{name.c_str(), -1, 1}}) {
    Status status;
    EXPECT_EQ(nullptr, OpenSemaphore(sync(), c.name, c.initial, c.maximum, &status))
        << c.initial << "/" << c.maximum;
    EXPECT_EQ(kErrorInvalidParameter, status.code());
  }
}

TEST_P(SyncContract, WaitForAnyTakesOnlyTheLowestSignalledObject) {
  auto semaphore = OpenSemaphore(sync(), Name().c_str(), 1, 5);
  auto automatic = NewEvent(sync(), false, true);
  auto manual = NewEvent(sync(), true, true);
  ASSERT_TRUE(semaphore && automatic && manual);
  Waitable* all[] = {semaphore.get(), automatic.get(), manual.get()};
  // All three are signalled, yet each wait takes from the lowest index only: first the semaphore's
  // one unit, then the automatic event. The manual event is never used up, so index 2 comes back
  // until it is reset.
  EXPECT_EQ(0u, WaitAny(sync(), all, 3, 0));
  EXPECT_EQ(1u, WaitAny(sync(), all, 3, 0));
  EXPECT_EQ(2u, WaitAny(sync(), all, 3, 0));
  EXPECT_EQ(2u, WaitAny(sync(), all, 3, 0));
  manual->Reset();
  EXPECT_EQ(kWaitTimeout, WaitAny(sync(), all, 3, 0));
}

TEST_P(SyncContract, WaitsFailOnWhatTheyCannotWaitOn) {
  // A Waitable that no backend made, so a backend cannot find a kernel object behind it.
  class Foreign : public Waitable {};
  auto semaphore = OpenSemaphore(sync(), Name().c_str(), 1, 5);
  ASSERT_TRUE(semaphore);
  Foreign foreign;
  // The semaphore comes first and has a unit ready. A wait that took it before checking the second
  // entry would lose that unit, which the drain at the end would show.
  Waitable* with_null[] = {semaphore.get(), nullptr};
  Waitable* with_foreign[] = {semaphore.get(), &foreign};
  Waitable* too_many[kMaxWaitObjects + 1];
  // The entries are all valid, so the number of them is the one thing wrong.
  for (Waitable*& w : too_many) w = semaphore.get();
  struct Case {
    const char* what;
    Waitable* const* objects;
    std::uint32_t count;
    ErrorCode error;
  };
  const Case cases[] = {
      {"no objects", with_null, 0, kErrorInvalidParameter},
      {"more than the most", too_many, kMaxWaitObjects + 1, kErrorInvalidParameter},
      {"a null object", with_null, 2, kErrorInvalidHandle},
      {"an object of another backend", with_foreign, 2, kErrorInvalidHandle},
  };
  for (const Case& c : cases) {
    Status status;
    EXPECT_EQ(kWaitFailed, WaitAny(sync(), c.objects, c.count, 0, &status)) << c.what;
    EXPECT_EQ(c.error, status.code()) << c.what;
  }
  Status status;
  EXPECT_EQ(kWaitFailed, WaitOne(sync(), foreign, 0, &status));
  EXPECT_EQ(kErrorInvalidHandle, status.code());
  EXPECT_EQ(1, Drain(*semaphore)) << "a failed wait takes nothing";
}

TEST_P(SyncContract, TimedWaitsEndByTheirTimeOut) {
  auto semaphore = OpenSemaphore(sync(), Name().c_str(), 0, 5);
  auto event = NewEvent(sync(), false, false);
  ASSERT_TRUE(semaphore && event);
  Waitable* both[] = {semaphore.get(), event.get()};
  // Nothing signals either object, so the wait can end only by its 30 ms. The backend decides how
  // that time passes; the simulated one moves its virtual clock to the deadline.
  EXPECT_EQ(kWaitTimeout, backend_->RunToTimeout([&] { return WaitAny(sync(), both, 2, 30); }));
  EXPECT_EQ(kWaitTimeout, backend_->RunToTimeout([&] { return WaitOne(sync(), *semaphore, 30); }));
}

TEST_P(SyncContract, AWaitWithoutTimeOutWakesOnEitherObject) {
  // Each round wakes the wait through another object. The handles close at the end of a round, so
  // the next one opens the name afresh with a count of 0.
  for (std::uint32_t signalled : {0u, 1u}) {
    auto semaphore = OpenSemaphore(sync(), Name().c_str(), 0, 5);
    auto event = NewEvent(sync(), false, false);
    ASSERT_TRUE(semaphore && event);
    Waitable* both[] = {semaphore.get(), event.get()};
    // The signal is a callback so that the backend can first let the wait block. The cast to void
    // gives both arms of the conditional the same type.
    std::uint32_t woke =
        backend_->SignalWhileBlocked([&] { return WaitAny(sync(), both, 2, kInfinite); },
                                     [&] { signalled == 0 ? (void)semaphore->Release(1) : event->Set(); });
    EXPECT_EQ(signalled, woke);
    // In the first round the wait used up the released unit; in the second there was none to take.
    EXPECT_EQ(0, Drain(*semaphore)) << "the wait took the unit";
  }
}

// Between real processes: what the flush handshake of the tray and the UI
// host rests on.

TEST_P(SyncBetweenProcesses, UnitsReleasedInOneProcessAreTakenInTheOther) {
  // Opened before the other process runs, so that its units have a holder here once it ends.
  auto semaphore = OpenSemaphore(sync(), Name().c_str(), 0, kFullRange);
  ASSERT_TRUE(semaphore);
  // The other process opens the name and releases, as the UI side asks the
  // tray side for a flush.
  ASSERT_EQ(0, backend_->ReleaseInOtherProcess(Name(), 3));
  EXPECT_EQ(3, Drain(*semaphore));
  // And the other way: a unit released here is the other's to take, once.
  ASSERT_TRUE(semaphore->Release(1).ok());
  // The text is the other process's wait result: 0 is the index of the object it took from, 258
  // the Win32 time-out code.
  EXPECT_EQ("0", backend_->TakeInOtherProcess(Name()));
  EXPECT_EQ("258", backend_->TakeInOtherProcess(Name()));
}

TEST_P(SyncBetweenProcesses, UnitsEndWithTheLastProcessThatHeldTheName) {
  // Nobody here holds the name while the other process releases and ends.
  ASSERT_EQ(0, backend_->ReleaseInOtherProcess(Name(), 3));
  // The name is made anew with a count of 0, since the three units went with the process that
  // released them.
  auto semaphore = OpenSemaphore(sync(), Name().c_str(), 0, kFullRange);
  ASSERT_TRUE(semaphore);
  EXPECT_EQ(0, Drain(*semaphore));

  ASSERT_TRUE(semaphore->Release(1).ok());
  // Must come before the other process looks; with this handle open it would find the unit.
  semaphore.reset();
  EXPECT_EQ("258", backend_->TakeInOtherProcess(Name()));
  // While this process holds the name, what the other leaves stays.
  semaphore = OpenSemaphore(sync(), Name().c_str(), 0, kFullRange);
  ASSERT_TRUE(semaphore);
  ASSERT_EQ(0, backend_->ReleaseInOtherProcess(Name(), 2));
  EXPECT_EQ(2, Drain(*semaphore));
}

TEST_P(SyncBetweenProcesses, AReleaseInAnotherProcessWakesAWaitOnSemaphoreAndEvent) {
  auto semaphore = OpenSemaphore(sync(), Name().c_str(), 0, kFullRange);
  auto stop = NewEvent(sync(), true, false);
  ASSERT_TRUE(semaphore && stop);
  Waitable* both[] = {semaphore.get(), stop.get()};
  // Starts at a value other than success, so the check below also fails if the signal never ran.
  int released = -1;
  std::uint32_t woke =
      backend_->SignalWhileBlocked([&] { return WaitAny(sync(), both, 2, kInfinite); },
                                   [&] { released = backend_->ReleaseInOtherProcess(Name(), 1); });
  EXPECT_EQ(0, released);
  // Index 0 is the semaphore; the stop event is never set and is there to make the wait one on two
  // objects.
  EXPECT_EQ(0u, woke);
  EXPECT_EQ(kWaitTimeout, WaitOne(sync(), *semaphore, 0)) << "the wait took it";
}

}  // namespace
}  // namespace wanmeter::platform
