// Threads on Linux.
//
// A thread is a pthread. Its body's return is recorded under a mutex that the
// thread and its handle share; Join waits for that record on a condition
// variable of the monotonic clock (so a changed wall clock neither shortens
// nor stretches the wait) and then joins the thread, which by then only has
// its exit left. A handle that is destroyed before its thread was joined
// detaches it, as closing a thread handle on Windows leaves the thread
// running; the shared record goes with the last of the two.
#pragma once

#include "platform/threads.h"

namespace wanmeter::platform::linux_backend {

class LinuxThreads : public Threads {
 public:
  Status Start(void (*body)(void*), void* argument,
               std::unique_ptr<Thread>* thread) override;
};

}  // namespace wanmeter::platform::linux_backend
