// The thread's last-error value is the system's own on Windows: the waits
// and named semaphores leave their reason where GetLastError finds it.
#include "platform/win32/errors.h"

#include <windows.h>

namespace wanmeter::platform {

ErrorCode GetLastErrorCode() { return ::GetLastError(); }
void SetLastErrorCode(ErrorCode code) { ::SetLastError(code); }

namespace win32_backend {

ErrorCode TranslateError(unsigned long error) {
  switch (error) {
    // A full disk reported through a handle is still a full disk.
    case ERROR_HANDLE_DISK_FULL: return kErrorDiskFull;
    default: return static_cast<ErrorCode>(error);
  }
}

Status ErrorStatus(unsigned long error) {
  return Status(TranslateError(error), static_cast<int>(error));
}

}  // namespace win32_backend
}  // namespace wanmeter::platform
