/*
 * Runs the simulated machine's threads as real std::threads whose end is also an object that
 * kernel waits can see. Start counts a thread and launches it; its wrapper runs the body, signals
 * the end object, then lowers the count under running_mutex_ and wakes WaitUntilRunning. Join
 * waits for that signal through the kernel and then joins the real thread, so once it returns true
 * the count has already dropped.
 */
#include <system_error>
#include <thread>

#include "platform/errors.h"
#include "platform/sim/sim_machine.h"

namespace wanmeter::platform::sim {

class SimThread : public Thread {
 public:
  SimThread(SimKernel& kernel, std::shared_ptr<SimObject> end)
      : kernel_(kernel), end_(std::move(end)) {}

  ~SimThread() override {
    if (!thread_.joinable()) return;
    // The thread may destroy its own handle; it cannot join itself.
    if (joined_ && thread_.get_id() != std::this_thread::get_id()) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }

  bool Join(std::uint32_t timeout_ms) override {
    if (joined_) return true;
    if (kernel_.Wait(&end_, 1, timeout_ms) != 0) return false;
    joined_ = true;
    // The body has returned; what is left of the thread ends by itself.
    thread_.join();
    return true;
  }

  std::thread thread_;

 private:
  SimKernel& kernel_;
  std::shared_ptr<SimObject> end_;
  bool joined_ = false;
};

Status SimThreads::Start(void (*body)(void*), void* argument,
                         std::unique_ptr<Thread>* started) {
  started->reset();
  // When this fires, the caller gets the same code as for a real lack of threads, with nothing
  // counted and `*started` null.
  if (faults_.Fire()) return Status(kErrorNotEnoughMemory);
  auto end = std::make_shared<SimObject>();
  end->kind = SimObject::Kind::kThreadEnd;
  // Stays set once signalled, so a wait that sees the end does not use it up.
  end->manual_reset = true;
  auto thread = std::make_unique<SimThread>(kernel_, end);
  ++started_;
  {
    std::lock_guard<std::mutex> hold(running_mutex_);
    // Counted before the launch: a body that returns at once could otherwise take the count from 0
    // to -1. The catch below takes back both counts.
    ++running_;
  }
  try {
    thread->thread_ = std::thread([this, body, argument, end] {
      body(argument);
      kernel_.SetEvent(end);
      // The last touch of the machine: a test that sees the count drop may
      // destroy it.
      std::lock_guard<std::mutex> hold(running_mutex_);
      --running_;
      running_changed_.notify_all();
    });
  } catch (const std::system_error&) {
    --started_;
    std::lock_guard<std::mutex> hold(running_mutex_);
    --running_;
    return Status(kErrorNotEnoughMemory);
  }
  *started = std::move(thread);
  return Status::Ok();
}

int SimThreads::running() const {
  std::lock_guard<std::mutex> hold(running_mutex_);
  return running_;
}

// The cap runs in real time, not the machine's virtual time. A `count` of 0 waits for all to end;
// false means the cap passed first.
bool SimThreads::WaitUntilRunning(int count, std::uint32_t real_cap_ms) {
  std::unique_lock<std::mutex> hold(running_mutex_);
  return running_changed_.wait_for(hold, std::chrono::milliseconds(real_cap_ms),
                                   [&] { return running_ <= count; });
}

}  // namespace wanmeter::platform::sim
