// The simulated machine behind the tests' backend face.
#include <thread>

#include "platform/sim/sim_machine.h"
#include "tests/notify/backends.h"

namespace wanmeter::testing {

namespace {

class SimBackend : public SyncBackend {
 public:
  platform::Sync& sync() override { return machine_.sync(); }
  platform::Threads& threads() override { return machine_.threads(); }
  // The wait runs on its own thread so that this one can move the clock. Advancing before
  // `blocked` threads are asleep could miss the deadline and leave the join hanging.
  std::uint32_t RunToTimeout(const std::function<std::uint32_t()>& wait,
                             int blocked) override {
    std::uint32_t result = platform::kWaitFailed;
    std::thread waiter([&] { result = wait(); });
    if (machine_.kernel().WaitUntilBlocked(blocked)) {
      machine_.kernel().AdvanceToNextDeadline();
    }
    waiter.join();
    return result;
  }
  std::uint32_t SignalWhileBlocked(const std::function<std::uint32_t()>& wait,
                                   const std::function<void()>& signal) override {
    std::uint32_t result = platform::kWaitFailed;
    std::thread waiter([&] { result = wait(); });
    // Signalling only once the waiter is asleep tests the wake-up, not a wait that finds its
    // object already set.
    machine_.kernel().WaitUntilBlocked(1);
    signal();
    waiter.join();
    return result;
  }

 private:
  // Each backend owns its machine, so one test's clock and objects do not reach the next.
  platform::sim::SimMachine machine_;
};

}  // namespace

std::unique_ptr<SyncBackend> MakeSimSyncBackend() {
  return std::make_unique<SimBackend>();
}

}  // namespace wanmeter::testing
