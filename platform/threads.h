// Threads of the meter: the worker, the notifier's thread.
#pragma once

#include <cstdint>
#include <memory>

namespace wanmeter::platform {

class Thread {
 public:
  // Destroying the handle does not end the thread, and the thread itself may
  // destroy its own handle.
  virtual ~Thread() = default;
  // Waits at most `timeout_ms` (kInfinite: no limit) for the thread to end;
  // true when it has. One thread at a time joins a handle, never the thread
  // itself.
  virtual bool Join(std::uint32_t timeout_ms) = 0;
};

class Threads {
 public:
  virtual ~Threads() = default;
  // Starts `body(argument)` on a new thread, running at once; null when no
  // thread can be created.
  virtual std::unique_ptr<Thread> Start(void (*body)(void*),
                                        void* argument) = 0;
};

}  // namespace wanmeter::platform
