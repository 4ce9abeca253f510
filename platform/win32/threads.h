// Threads on Windows, started through the run-time library
// (_beginthreadex), so that the C and C++ run-time is set up for each.
// Join waits on the thread's handle; destroying a handle closes it and
// leaves the thread running, as the system does.
#pragma once

#include "platform/threads.h"

namespace wanmeter::platform::win32_backend {

class Win32Threads : public Threads {
 public:
  Status Start(void (*body)(void*), void* argument,
               std::unique_ptr<Thread>* started) override;
};

}  // namespace wanmeter::platform::win32_backend
