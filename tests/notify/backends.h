// The backends whose waits, semaphores and threads run here, behind one
// face, so that the seam's contract is written once and run on each: the
// simulated machine in every build, and the Linux backend in the Linux build
// (linux_backend.h). The Windows backend's waits have tests of their own
// (tests/win32/services_test.cc): its named semaphore ends with its last
// handle, as every kernel object does, where the other two keep the count.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>

#include "platform/env.h"

namespace wanmeter::testing {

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

// The simulated machine, whose waits run in virtual time.
std::unique_ptr<SyncBackend> MakeSimSyncBackend();

// A backend as a test parameter: its name and how to make one.
struct SyncBackendKind {
  const char* name;
  std::unique_ptr<SyncBackend> (*make)();
};
inline void PrintTo(const SyncBackendKind& kind, std::ostream* out) { *out << kind.name; }

}  // namespace wanmeter::testing
