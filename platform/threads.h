// Threads of the meter: the worker, the notifier's thread.
//
// Threads: Start may be called from any number of threads at once, on every
// backend; one thread at a time uses a Thread handle.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/status.h"

namespace wanmeter::platform {

class Thread {
 public:
  // Destroying the handle does not end the thread: it runs its body to the
  // end, as a thread whose handle Windows closes does. The thread itself may
  // destroy its own handle.
  virtual ~Thread() = default;
  // Waits at most `timeout_ms` (kInfinite: no limit; on the simulated
  // machine in its virtual time) for the body to return; true when it has,
  // and true at once from then on. One thread at a time joins a handle,
  // never the thread itself.
  virtual bool Join(std::uint32_t timeout_ms) = 0;
};

class Threads {
 public:
  virtual ~Threads() = default;
  // Starts `body(argument)` on a new thread, running at once, and stores its
  // handle in `*thread`. When no thread can be created, returns the reason
  // (kErrorNotEnoughMemory when the system lacks the memory or the threads,
  // else the system's translated error), leaves `*thread` null, and the
  // body never runs.
  virtual Status Start(void (*body)(void*), void* argument,
                       std::unique_ptr<Thread>* thread) = 0;
};

}  // namespace wanmeter::platform
