// The address-change notifier on the simulated machine, in virtual time.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "notify/notify_proc.h"
#include "platform/sim/sim_machine.h"
#include "tests/helpers/sync_calls.h"

namespace wanmeter {
namespace {

using platform::kInfinite;
using platform::sim::SimMachine;

// Who was called, and when on the machine's monotonic clock.
class CallLog {
 public:
  // Observers log from the notifier's thread while the test body reads from its own, so each
  // access to the list takes the lock.
  void Add(char who, std::uint64_t at) {
    std::lock_guard<std::mutex> hold(mutex_);
    calls_.emplace_back(who, at);
  }
  // Hands out a copy made under the lock, so a test compares a fixed list even if the notifier's
  // thread logs again meanwhile.
  std::vector<std::pair<char, std::uint64_t>> calls() {
    std::lock_guard<std::mutex> hold(mutex_);
    return calls_;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    calls_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<char, std::uint64_t>> calls_;
};

// Logs its calls; its handler takes `work_ms` of the machine's time.
class Observer : public CNotifyCb {
 public:
  Observer(SimMachine& machine, CallLog& log, char name, std::uint64_t work_ms = 0)
      : machine_(machine), log_(log), name_(name), work_ms_(work_ms) {}
  // Logs the time before doing the work, so the entry shows when the call began: with 500 ms of
  // work and a call at 2000 the log says 2000 and the handler returns at 2500.
  void OnNotify() override {
    log_.Add(name_, machine_.clock().MonotonicMs());
    if (work_ms_ != 0) machine_.clock().Advance(work_ms_);
  }

 private:
  SimMachine& machine_;
  CallLog& log_;
  char name_;
  std::uint64_t work_ms_;
};

using Calls = std::vector<std::pair<char, std::uint64_t>>;

// Drives one notifier on one simulated machine. The reference count behind AcquireNotifyProc is
// shared by the whole process, so a test that makes its own machine must release that notifier
// before it acquires another. Observers are locals of the test body and are gone before TearDown
// stops the thread, so a test must end with no pass in progress.
class NotifierTest : public ::testing::Test {
 protected:
  // A command line without the start switch, so that the first pass runs at once unless a test
  // sets another.
  void SetUp() override { machine_.module().SetCommandLine(L"\"C:\\Suite\\host.exe\" -tray"); }
  void TearDown() override {
    // Stops the thread before dropping references. A test that has released the notifier itself
    // must set notifier_ to null, or this would use a destroyed object. The loop then drops
    // whatever a test still holds, so that the next one starts from a count of zero.
    if (notifier_ != nullptr) StopNotifyThread(notifier_);
    while (CSingleton<CNotifyProc>::references() > 0) ReleaseNotifyProc();
  }

  void Acquire() {
    notifier_ = AcquireNotifyProc(machine_.env());
    ASSERT_NE(nullptr, notifier_);
  }
  void AcquireAndStart() {
    // A failed ASSERT leaves only the helper it stands in, so the start below still runs after a
    // failed Acquire; with a null notifier it returns an error and fails here too.
    Acquire();
    ASSERT_TRUE(StartNotifyThread(notifier_).ok());
  }
  // Until the thread waits for a change with no pass running, having
  // registered `registrations` times in all: once before each wait, so twice
  // by the end of the first pass.
  void AwaitIdle(int registrations) {
    ASSERT_TRUE(kernel().WaitUntilBlocked(1));
    // A pause before an observer is a timed wait, while the wait for a change has no deadline.
    // Finding no deadline to advance to therefore shows that the pass is over.
    EXPECT_FALSE(kernel().AdvanceToNextDeadline()) << "a pass was still running";
    EXPECT_EQ(registrations, changes().registrations());
    EXPECT_EQ(1, changes().pending());
  }
  // Steps through one pause before an observer.
  void RunPause() {
    // The thread must be asleep in the pause first, or there would be no deadline to move to. On
    // return the clock has moved but the handler may not have run yet, so a caller waits for the
    // next block before it reads the log.
    ASSERT_TRUE(kernel().WaitUntilBlocked(1));
    std::uint64_t moved = 0;
    ASSERT_TRUE(kernel().AdvanceToNextDeadline(&moved));
    EXPECT_EQ(kObserverPauseMs, moved);
  }
  std::uint64_t now() { return machine_.clock().MonotonicMs(); }
  platform::sim::SimKernel& kernel() { return machine_.kernel(); }
  platform::sim::SimAddressChanges& changes() { return machine_.address_changes(); }

  SimMachine machine_;
  CallLog log_;
  CNotifyProc* notifier_ = nullptr;
};

TEST_F(NotifierTest, TheLastReleaseDestroysTheNotifierAndANewOneFollows) {
  // These tests' references are counted by hand and notifier_ stays null, so TearDown has no
  // thread to stop and only drops what is left.
  CNotifyProc* first = AcquireNotifyProc(machine_.env());
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(first, AcquireNotifyProc(machine_.env()));
  EXPECT_EQ(1u, machine_.memory().live_allocations());
  // The result is 1 only for the release that destroys the notifier. It is 0 both when another
  // holder remains and when there was no reference at all.
  EXPECT_EQ(0, ReleaseNotifyProc());
  EXPECT_EQ(1u, machine_.memory().live_allocations()) << "kept for the holder";
  EXPECT_EQ(1, ReleaseNotifyProc());
  EXPECT_EQ(0u, machine_.memory().live_allocations());
  EXPECT_EQ(0, ReleaseNotifyProc()) << "no reference left to drop";

  ASSERT_NE(nullptr, AcquireNotifyProc(machine_.env()));
  EXPECT_EQ(1u, machine_.memory().live_allocations());
  // A holder on another machine's services does not get this one.
  SimMachine other;
  EXPECT_EQ(nullptr, AcquireNotifyProc(other.env()));
  // The refused acquire added no reference, so the single release below is the last one.
  EXPECT_EQ(1, CSingleton<CNotifyProc>::references());
  EXPECT_EQ(1, ReleaseNotifyProc());
}

TEST_F(NotifierTest, ANotifierThatCannotBeMadeLeavesTheCountAlone) {
  machine_.memory().FailNextAllocation();
  EXPECT_EQ(nullptr, AcquireNotifyProc(machine_.env()));
  EXPECT_EQ(1, machine_.memory().failed_allocations());
  // Had the failed acquire counted, the count would be 1 with no object behind it, and the release
  // below would have something to drop.
  EXPECT_EQ(0, CSingleton<CNotifyProc>::references());
  EXPECT_EQ(0, ReleaseNotifyProc());
}

TEST_F(NotifierTest, RemovingAnObserverTakesEveryEntryOfItAndKeepsTheOrder) {
  Acquire();
  Observer a(machine_, log_, 'A'), b(machine_, log_, 'B'), c(machine_, log_, 'C'), never(machine_, log_, 'D');
  struct Case {
    std::vector<CNotifyCb*> added;
    CNotifyCb* removed;
    std::vector<CNotifyCb*> left;
  };
  // The same observer may be added twice and each add returns 1. In the second case A, B, A, C
  // without A leaves B, C; in the third, removing one that was never added changes nothing.
  const Case cases[] = {
      {{&a, &a}, &a, {}},
      {{&a, &b, &a, &c}, &a, {&b, &c}},
      {{&a, &b}, &never, {&a, &b}},
  };
  for (const Case& k : cases) {
    for (CNotifyCb* o : k.added) EXPECT_EQ(1, AddObserver(notifier_, o));
    RemoveObserver(notifier_, k.removed);
    EXPECT_EQ(k.left, notifier_->Observers());
    // Empties the list again, since all cases share one notifier and the next compares the whole
    // list.
    for (CNotifyCb* o : k.left) RemoveObserver(notifier_, o);
  }
}

TEST_F(NotifierTest, OneChangeCallsEachObserverAfterItsOwnPause) {
  Observer a(machine_, log_, 'A', 500), b(machine_, log_, 'B');
  Acquire();
  AddObserver(notifier_, &a);
  AddObserver(notifier_, &b);
  ASSERT_TRUE(StartNotifyThread(notifier_).ok());
  // The first pass runs at once and calls the observers of the moment.
  RunPause();
  RunPause();
  AwaitIdle(2);
  // The thread starts at 0: A is called after its 2000 ms pause and works until 2500, then B's own
  // pause ends at 4500.
  EXPECT_EQ((Calls{{'A', 2000}, {'B', 4500}}), log_.calls());
  log_.Clear();

  std::uint64_t seen = now();
  // The result is the number of registrations the change completed: one while the thread is idle,
  // none while a pass runs.
  ASSERT_EQ(1, changes().FireAddressChange());
  RunPause();
  // A change during the pass meets no registration and starts no pass.
  EXPECT_EQ(0, changes().FireAddressChange());
  RunPause();
  // The third registration is the one made after this pass, before the thread waits again.
  AwaitIdle(3);
  // B's pause starts when A's handler (500 ms of work) has returned.
  EXPECT_EQ((Calls{{'A', seen + 2000}, {'B', seen + 2000 + 500 + 2000}}), log_.calls());
}

TEST_F(NotifierTest, AStopDuringAPauseEndsThePassAndTheThreadAtOnce) {
  Observer a(machine_, log_, 'A'), b(machine_, log_, 'B');
  AcquireAndStart();
  // The first pass finds no observers and so ends without a pause. They are added only afterwards,
  // which leaves the fired change as the sole cause of the pass under test.
  AwaitIdle(2);
  AddObserver(notifier_, &a);
  AddObserver(notifier_, &b);
  changes().FireAddressChange();
  ASSERT_TRUE(kernel().WaitUntilBlocked(1));  // the pause before A
  std::uint64_t before = now();
  StopNotifyThread(notifier_);
  EXPECT_TRUE(machine_.threads().WaitUntilRunning(0));
  EXPECT_EQ(before, now()) << "the stop did not wait out its 1000 ms";
  EXPECT_TRUE(log_.calls().empty());
  EXPECT_FALSE(notifier_->started());
}

TEST_F(NotifierTest, TheStartSwitchDelaysTheFirstPassByAMinute) {
  struct Case {
    const wchar_t* command_line;
    bool delayed;
  };
  // The switch is matched without regard to case, anywhere in the line and also as the start of a
  // longer word: /sTaRtUp counts, /star does not. A null command line means no delay.
  const Case cases[] = {
      {nullptr, false},           {L"host.exe -tray", false},   {L"host.exe /star", false},
      {L"host.exe /START", true}, {L"host.exe /sTaRtUp", true}, {L"/start host.exe", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command_line ? c.command_line : L"(none)");
    SimMachine machine;
    machine.module().SetCommandLine(c.command_line);
    CNotifyProc* notifier = AcquireNotifyProc(machine.env());
    ASSERT_NE(nullptr, notifier);
    CallLog log;
    Observer a(machine, log, 'A');
    ASSERT_TRUE(StartNotifyThread(notifier).ok());
    ASSERT_TRUE(machine.kernel().WaitUntilBlocked(1));
    if (c.delayed) {
      // Observers that come during the minute are called by the first pass.
      AddObserver(notifier, &a);
      // One millisecond short of the delay the thread is still asleep and has registered nothing;
      // the next millisecond lets it go on to its first pass.
      machine.clock().Advance(kStartDelayMs - 1);
      EXPECT_EQ(1, machine.kernel().blocked());
      EXPECT_EQ(0, machine.address_changes().registrations());
      machine.clock().Advance(1);
      // The first wait is for the pause before A, the advance ends that pause, and the second wait
      // lets the handler finish and the thread go idle before the log is read.
      ASSERT_TRUE(machine.kernel().WaitUntilBlocked(1));
      ASSERT_TRUE(machine.kernel().AdvanceToNextDeadline());
      ASSERT_TRUE(machine.kernel().WaitUntilBlocked(1));
      EXPECT_EQ((Calls{{'A', kStartDelayMs + kObserverPauseMs}}), log.calls());
    }
    EXPECT_EQ(2, machine.address_changes().registrations());
    StopNotifyThread(notifier);
    RemoveObserver(notifier, &a);
    // The notifier belongs to this round's machine. It must be gone before the next round, whose
    // acquire with another machine's services would otherwise return null.
    EXPECT_EQ(1, ReleaseNotifyProc());
  }
}

TEST_F(NotifierTest, AStopDuringTheStartDelayEndsTheThreadHavingMadeNothing) {
  machine_.module().SetCommandLine(L"host.exe /START");
  AcquireAndStart();
  ASSERT_TRUE(kernel().WaitUntilBlocked(1));
  StopNotifyThread(notifier_);
  EXPECT_TRUE(machine_.threads().WaitUntilRunning(0));
  EXPECT_EQ(0u, now());
  // Registration and the thread's other events come only after the delay, so a stop during it
  // leaves just the stop event and one startup matched by one cleanup.
  EXPECT_EQ(0, changes().registrations());
  EXPECT_EQ(1, machine_.sync().events_created()) << "only the stop event";
  EXPECT_EQ(1, changes().startups());
  EXPECT_EQ(1, changes().cleanups());
}

// Goal: the start that stopped a running thread says so, and is told apart
// from a start that failed.
TEST_F(NotifierTest, AStartThatStoppedARunningThreadSaysSo) {
  AcquireAndStart();
  // A start on a started notifier stops its thread instead of starting a second one, and reports
  // that with a code of its own.
  EXPECT_EQ(StartNotifyThread(notifier_).code(), platform::kErrorAlreadyExists);
  EXPECT_EQ(StartNotifyThread(nullptr).code(), platform::kErrorInvalidParameter);
}

TEST_F(NotifierTest, AStartOnARunningNotifierStopsItAndTheNextStartsAnew) {
  AcquireAndStart();
  AwaitIdle(2);
  EXPECT_FALSE(StartNotifyThread(notifier_).ok());
  EXPECT_FALSE(notifier_->started());
  EXPECT_TRUE(machine_.threads().WaitUntilRunning(0));
  EXPECT_TRUE(StartNotifyThread(notifier_).ok());
  EXPECT_EQ(2, machine_.threads().started());
  // The count runs on across both threads: two registrations by the first and two by the second.
  // One pending shows that the stopped thread left none of its own behind.
  AwaitIdle(4);
  EXPECT_EQ(2, changes().startups());
  // Only the first thread has been stopped so far, so one of the two startups is still open.
  EXPECT_EQ(1, changes().cleanups());
}

TEST_F(NotifierTest, AStopWithNothingStartedDoesNothingAtAll) {
  Acquire();
  StopNotifyThread(notifier_);
  EXPECT_EQ(0, changes().startups());
  EXPECT_EQ(0, changes().cleanups());
  ASSERT_TRUE(StartNotifyThread(notifier_).ok());
  StopNotifyThread(notifier_);
  StopNotifyThread(notifier_);
  // The second stop finds nothing started and adds no cleanup, which keeps startups and cleanups
  // paired.
  EXPECT_EQ(1, changes().startups());
  EXPECT_EQ(1, changes().cleanups());
}

TEST_F(NotifierTest, AStartThatCannotMakeItsEventOrThreadUndoesItself) {
  struct Case {
    const char* what;
    void (*fault)(SimMachine&);
  };
  const Case cases[] = {
      {"stop event", [](SimMachine& m) { m.sync().FailNextEventCreation(); }},
      {"thread", [](SimMachine& m) { m.threads().FailNextStart(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimMachine machine;
    CNotifyProc* notifier = AcquireNotifyProc(machine.env());
    ASSERT_NE(nullptr, notifier);
    c.fault(machine);
    EXPECT_FALSE(StartNotifyThread(notifier).ok());
    // Exactly one fault fired, so the failed start was due to the planned one. It is spent by
    // then, and the second start below succeeds.
    EXPECT_EQ(1, machine.sync().faults_fired() + machine.threads().faults_fired());
    EXPECT_FALSE(notifier->started());
    EXPECT_EQ(1, machine.address_changes().startups());
    EXPECT_EQ(1, machine.address_changes().cleanups());
    EXPECT_TRUE(StartNotifyThread(notifier).ok());
    StopNotifyThread(notifier);
    EXPECT_EQ(1, ReleaseNotifyProc());
  }
}

TEST_F(NotifierTest, AThreadThatEndsByItselfLeavesAStartThatFailsOnce) {
  struct Case {
    const char* what;
    void (*fault)(SimMachine&);
    int registrations;
  };
  // Events are made in the order stop, change, first pass, so letting one or two through picks
  // which of the thread's own events fails. A refused registration is not counted, hence 0 in each
  // case.
  const Case cases[] = {
      {"registration",
       [](SimMachine& m) { m.address_changes().FailNextRegistration(platform::kErrorNotSupported); }, 0},
      {"change event", [](SimMachine& m) { m.sync().FailEventCreationAfter(1); }, 0},
      {"first-pass event", [](SimMachine& m) { m.sync().FailEventCreationAfter(2); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimMachine machine;
    CNotifyProc* notifier = AcquireNotifyProc(machine.env());
    ASSERT_NE(nullptr, notifier);
    CallLog log;
    Observer a(machine, log, 'A');
    AddObserver(notifier, &a);
    c.fault(machine);
    ASSERT_TRUE(StartNotifyThread(notifier).ok());
    ASSERT_TRUE(machine.threads().WaitUntilRunning(0));
    EXPECT_EQ(1, machine.sync().faults_fired() + machine.address_changes().faults_fired());
    EXPECT_EQ(c.registrations, machine.address_changes().registrations());
    EXPECT_TRUE(log.calls().empty());
    EXPECT_TRUE(notifier->started()) << "its stop event stays until a stop";
    // The thread is gone but the notifier still counts as started, so this start only clears that
    // state and fails; the one after it starts a new thread.
    EXPECT_FALSE(StartNotifyThread(notifier).ok());
    EXPECT_TRUE(StartNotifyThread(notifier).ok());
    StopNotifyThread(notifier);
    RemoveObserver(notifier, &a);
    EXPECT_EQ(1, ReleaseNotifyProc());
  }
}

// Its handler waits until the test opens the gate.
class GatedObserver : public CNotifyCb {
 public:
  explicit GatedObserver(SimMachine& machine)
      : machine_(machine), gate_(testing::NewEvent(machine.sync(), true, false)) {}
  void OnNotify() override {
    ++calls;
    // An endless wait has no deadline, so advancing the clock never wakes the handler. Only Open
    // does.
    testing::WaitOne(machine_.sync(), *gate_, kInfinite);
  }
  void Open() { gate_->Set(); }
  std::atomic<int> calls{0};

 private:
  SimMachine& machine_;
  std::unique_ptr<platform::Event> gate_;
};

// Goal: a stop that gives up on a thread inside a handler must not let the
// release free the notifier under that thread.
TEST_F(NotifierTest, TheLastReleaseWaitsForAThreadThatOutlivedItsStop) {
  GatedObserver slow(machine_);
  Acquire();
  AddObserver(notifier_, &slow);
  ASSERT_TRUE(StartNotifyThread(notifier_).ok());
  RunPause();
  ASSERT_TRUE(kernel().WaitUntilBlocked(1));  // inside the handler
  ASSERT_EQ(1, slow.calls.load());

  // The stop blocks in virtual time, so it needs a thread of its own while the test moves the
  // clock. The handler's wait has no deadline, which makes the stop's wait the next one.
  std::thread stopper([&] { StopNotifyThread(notifier_); });
  ASSERT_TRUE(kernel().WaitUntilBlocked(2));  // handler and the stop's wait
  std::uint64_t moved = 0;
  ASSERT_TRUE(kernel().AdvanceToNextDeadline(&moved));
  EXPECT_EQ(kStopWaitMs, moved);
  stopper.join();
  EXPECT_FALSE(notifier_->started());
  EXPECT_EQ(1, machine_.threads().running()) << "the thread outlived the stop";

  // Release returns 0 or 1, so -1 shows that it has not returned yet.
  std::atomic<int> released{-1};
  std::thread releaser([&] { released = ReleaseNotifyProc(); });
  ASSERT_TRUE(kernel().WaitUntilBlocked(2));  // handler and the release
  EXPECT_EQ(-1, released.load());
  slow.Open();
  releaser.join();
  // The notifier is destroyed by now, and TearDown must not try to stop it.
  notifier_ = nullptr;
  EXPECT_EQ(1, released.load());
  EXPECT_TRUE(machine_.threads().WaitUntilRunning(0));
  EXPECT_EQ(0u, machine_.memory().live_allocations());
  EXPECT_EQ(1, slow.calls.load());
  EXPECT_EQ(changes().startups(), changes().cleanups());
}

TEST_F(NotifierTest, ReleasingAStartedNotifierStopsAndJoinsItsThread) {
  AcquireAndStart();
  AwaitIdle(2);
  // No stop comes first: the last release itself has to end the thread before it destroys the
  // notifier.
  EXPECT_EQ(1, ReleaseNotifyProc());
  notifier_ = nullptr;
  EXPECT_TRUE(machine_.threads().WaitUntilRunning(0));
  EXPECT_EQ(1, changes().cleanups());
}

}  // namespace
}  // namespace wanmeter
