// Threads of the meter: the worker, the notifier's thread.
#pragma once

#include <cstdint>
#include <memory>

namespace wanmeter::platform {

class Thread {
 public:
  // Destroying the handle does not end the thread.
  virtual ~Thread() = default;
  // Waits at most `timeout_ms` for the thread to end; true when it has.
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
