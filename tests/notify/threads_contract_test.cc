// The contract of the seam's threads, written once; each backend's file runs
// it (backends.h).
#include "tests/notify/threads_contract.h"

#include <atomic>
#include <memory>

namespace wanmeter::platform {
namespace {

// What a body of these tests shares with the test: it counts its run, waits
// for the gate, does its `last` step and then says so on `done`, which is
// the last thing it touches of the test.
struct Body {
  Sync* sync = nullptr;
  Event* gate = nullptr;
  Event* done = nullptr;
  std::unique_ptr<Thread>* own_handle = nullptr;
  std::atomic<int> ran{0};
  std::atomic<bool> finished{false};
};

void RunBody(void* raw) {
  auto* body = static_cast<Body*>(raw);
  body->ran++;
  body->sync->WaitForOne(*body->gate, kInfinite);
  if (body->own_handle != nullptr) body->own_handle->reset();
  body->finished = true;
  if (body->done != nullptr) body->done->Set();
}

TEST_P(ThreadsContract, AThreadRunsItsBodyAndJoinsWithinItsTimeOut) {
  auto gate = sync().MakeEvent(true, false);
  ASSERT_TRUE(gate);
  Body body;
  body.sync = &sync();
  body.gate = gate.get();
  auto thread = threads().Start(&RunBody, &body);
  ASSERT_TRUE(thread);
  // The body and the join are both blocked before the join can time out.
  EXPECT_EQ(kWaitTimeout,
            backend_->RunToTimeout(
                [&] { return thread->Join(20) ? 0u : kWaitTimeout; }, 2));
  EXPECT_FALSE(body.finished);
  gate->Set();
  EXPECT_TRUE(thread->Join(kInfinite));
  EXPECT_TRUE(body.finished);
  EXPECT_TRUE(thread->Join(0)) << "a joined thread stays joined";
  EXPECT_EQ(1, body.ran.load());
}

TEST_P(ThreadsContract, DestroyingTheHandleLeavesTheThreadRunning) {
  auto gate = sync().MakeEvent(true, false);
  auto done = sync().MakeEvent(true, false);
  ASSERT_TRUE(gate && done);
  Body body;
  body.sync = &sync();
  body.gate = gate.get();
  body.done = done.get();
  auto thread = threads().Start(&RunBody, &body);
  ASSERT_TRUE(thread);
  thread.reset();
  gate->Set();
  EXPECT_EQ(0u, sync().WaitForOne(*done, kInfinite));
  EXPECT_TRUE(body.finished);
  EXPECT_EQ(1, body.ran.load());
}

TEST_P(ThreadsContract, AThreadMayDestroyItsOwnHandle) {
  auto gate = sync().MakeEvent(true, false);
  auto done = sync().MakeEvent(true, false);
  ASSERT_TRUE(gate && done);
  std::unique_ptr<Thread> handle;
  Body body;
  body.sync = &sync();
  body.gate = gate.get();
  body.done = done.get();
  body.own_handle = &handle;
  handle = threads().Start(&RunBody, &body);
  ASSERT_TRUE(handle);
  // The handle is stored before the body may take it.
  gate->Set();
  EXPECT_EQ(0u, sync().WaitForOne(*done, kInfinite));
  EXPECT_EQ(nullptr, handle);
  EXPECT_TRUE(body.finished);
}

}  // namespace
}  // namespace wanmeter::platform
