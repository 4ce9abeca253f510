// The two backends whose waits, semaphores and threads run here, behind one
// face, so that the seam's contract is written once and run on both.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/env.h"

namespace wanmeter::testing {

// A fresh directory under the system's temporary directory, removed with its
// content when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class SyncBackend {
 public:
  virtual ~SyncBackend() = default;
  virtual platform::Sync& sync() = 0;
  virtual platform::Threads& threads() = 0;
  // Runs `wait`, a call that can end only by its time-out once `blocked`
  // threads (its own among them) are blocked, and returns its result. The
  // Linux backend lets the real time pass; the simulated one advances its
  // clock to the deadline.
  virtual std::uint32_t RunToTimeout(const std::function<std::uint32_t()>& wait,
                                     int blocked = 1) = 0;
  // Runs `wait` on a thread of its own, calls `signal` once that thread is
  // asleep in the wait, and returns the wait's result.
  virtual std::uint32_t SignalWhileBlocked(
      const std::function<std::uint32_t()>& wait,
      const std::function<void()>& signal) = 0;
};

// "linux" or "sim".
std::unique_ptr<SyncBackend> MakeSyncBackend(const std::string& which);

// Waits until the thread `tid` of this process sleeps in the kernel.
bool WaitUntilSleeping(int tid);

}  // namespace wanmeter::testing
