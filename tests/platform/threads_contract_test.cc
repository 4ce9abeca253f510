// The contract of the seam's threads, written once; each backend's file runs
// it (backends.h).
#include "tests/platform/threads_contract.h"
#include "tests/helpers/sync_calls.h"

#include <atomic>
#include <memory>
#include <thread>

namespace wanmeter::platform {
namespace {

// Long enough for any body here to end; a body that never signals then
// fails the test on the native backends instead of hanging it.
constexpr std::uint32_t kBodyEndsWithinMs = 10000;

// What a body shares with its test. The body holds a reference of its own,
// given as its argument, so that whatever it touches after the test has
// stopped waiting for it lives until it lets go, whether or not anybody
// holds its thread's handle.
struct Shared {
  Sync* sync = nullptr;
  std::unique_ptr<Event> gate;  // opened by the test
  std::unique_ptr<Event> done;  // set by the body as its last step
  // The body's own handle, which the body destroys when it holds one.
  std::unique_ptr<Thread> own_handle;
  // The atomics order for a race detector what the events order already,
  // which it cannot see through a backend's kernel objects.
  std::atomic<bool> handle_stored{false};
  std::atomic<int> ran{0};
  std::atomic<bool> finished{false};
};

void RunBody(void* raw) {
  auto* argument = static_cast<std::shared_ptr<Shared>*>(raw);
  std::shared_ptr<Shared> shared = std::move(*argument);
  delete argument;
  shared->ran++;
  testing::WaitOne(*shared->sync, *shared->gate, kInfinite);
  while (!shared->handle_stored) std::this_thread::yield();
  shared->own_handle.reset();
  shared->finished = true;
  if (shared->done != nullptr) shared->done->Set();
}

class ThreadBody {
 public:
  ThreadBody(Sync& sync, bool with_done) : shared_(std::make_shared<Shared>()), with_done_(with_done) {
    shared_->sync = &sync;
    shared_->gate = testing::NewEvent(sync, true, false);
    if (with_done) shared_->done = testing::NewEvent(sync, true, false);
  }
  // Lets a body that a failed test left waiting run on, and waits until it
  // has let go of what it shares, so that nothing of the test is in use
  // when it ends.
  ~ThreadBody() {
    shared_->handle_stored = true;
    if (shared_->gate) shared_->gate->Set();
    while (shared_.use_count() > 1) std::this_thread::yield();
  }
  bool made() const { return shared_->gate && (shared_->done || !with_done_); }
  std::unique_ptr<Thread> Start(Threads& threads) {
    auto* argument = new std::shared_ptr<Shared>(shared_);
    std::unique_ptr<Thread> thread;
    if (!threads.Start(&RunBody, argument, &thread).ok()) delete argument;
    return thread;
  }
  Shared& shared() { return *shared_; }

 private:
  std::shared_ptr<Shared> shared_;
  bool with_done_ = false;
};

TEST_P(ThreadsContract, AThreadRunsItsBodyAndJoinsWithinItsTimeOut) {
  ThreadBody body(sync(), false);
  ASSERT_TRUE(body.made());
  body.shared().handle_stored = true;
  auto thread = body.Start(threads());
  ASSERT_TRUE(thread);
  // The body and the join are both blocked before the join can time out.
  EXPECT_EQ(kWaitTimeout, backend_->RunToTimeout([&] { return thread->Join(20) ? 0u : kWaitTimeout; }, 2));
  EXPECT_FALSE(body.shared().finished);
  body.shared().gate->Set();
  EXPECT_TRUE(thread->Join(kInfinite));
  EXPECT_TRUE(body.shared().finished);
  EXPECT_TRUE(thread->Join(0)) << "a joined thread stays joined";
  EXPECT_EQ(1, body.shared().ran.load());
}

TEST_P(ThreadsContract, DestroyingTheHandleLeavesTheThreadRunning) {
  ThreadBody body(sync(), true);
  ASSERT_TRUE(body.made());
  body.shared().handle_stored = true;
  auto thread = body.Start(threads());
  ASSERT_TRUE(thread);
  thread.reset();
  body.shared().gate->Set();
  ASSERT_EQ(0u, testing::WaitOne(sync(), *body.shared().done, kBodyEndsWithinMs));
  EXPECT_TRUE(body.shared().finished);
  EXPECT_EQ(1, body.shared().ran.load());
}

TEST_P(ThreadsContract, AThreadMayDestroyItsOwnHandle) {
  ThreadBody body(sync(), true);
  ASSERT_TRUE(body.made());
  body.shared().own_handle = body.Start(threads());
  ASSERT_TRUE(body.shared().own_handle);
  // The handle is stored before the body may take it.
  body.shared().handle_stored = true;
  body.shared().gate->Set();
  ASSERT_EQ(0u, testing::WaitOne(sync(), *body.shared().done, kBodyEndsWithinMs));
  ASSERT_TRUE(body.shared().finished);
  EXPECT_EQ(nullptr, body.shared().own_handle);
}

}  // namespace
}  // namespace wanmeter::platform
