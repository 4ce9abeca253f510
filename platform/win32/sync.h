// Events, named counting semaphores and waits on Windows: the system's own
// kernel objects and waits, so the objects are shared with other processes
// and a wait sleeps in the kernel until an object is signalled or its time
// runs out. A named semaphore lives in the session's own namespace (a name
// without a "Global\" prefix), which scopes it to the user's logon.
#pragma once

#include "platform/sync.h"

namespace wanmeter::platform::win32_backend {

// The system handle behind an event or a semaphore of this backend; null
// for an object of another backend.
void* HandleOf(Waitable& object);

class Win32Sync : public Sync {
 public:
  // CreateEventW without a name.
  Status MakeEvent(bool manual_reset, bool initially_set,
                   std::unique_ptr<Event>* event) override;
  // CreateSemaphoreW without security attributes; an existing semaphore of
  // the name is opened instead, as the system does. A null or empty name is
  // refused with kErrorInvalidParameter. The semaphore ends with the last
  // handle on it in any process, as every kernel object does.
  Status CreateNamedSemaphore(const wchar_t* name, std::int32_t initial,
                              std::int32_t maximum,
                              std::unique_ptr<Semaphore>* semaphore) override;
  // WaitForSingleObject; a failed wait returns the system's last error.
  Status WaitForOne(Waitable& object, std::uint32_t timeout_ms,
                    std::uint32_t* signalled) override;
  // WaitForMultipleObjects, waiting for any one.
  Status WaitForAny(Waitable* const* objects, std::uint32_t count,
                    std::uint32_t timeout_ms,
                    std::uint32_t* signalled) override;
};

}  // namespace wanmeter::platform::win32_backend
