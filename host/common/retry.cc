#include "host/common/retry.h"

#include <thread>

namespace wanmeter::host {

platform::Status RetryWhileHeld(platform::FunctionRef<platform::Status()> attempt, int attempts) {
  for (int made = 1;; ++made) {
    const platform::Status status = attempt();
    if (!status.IsBusy() || made >= attempts) return status;
    std::this_thread::sleep_for(kHeldFilePause);
  }
}

}  // namespace wanmeter::host
