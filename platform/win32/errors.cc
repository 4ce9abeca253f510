// The thread's last-error value is the system's own on Windows; the
// backend's calls read the system's reason from it and return it.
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

Status HresultStatus(long result) {
  const HRESULT hr = static_cast<HRESULT>(result);
  if (hr == S_OK) return Status::Ok();
  const int native = static_cast<int>(hr);
  if (FAILED(hr) && (HRESULT_FACILITY(hr) == FACILITY_WIN32 ||
                     HRESULT_FACILITY(hr) == FACILITY_STORAGE)) {
    const ErrorCode code = TranslateError(HRESULT_CODE(hr));
    if (code != kErrorSuccess) return Status(code, native);
  }
  return Status(kErrorGenFailure, native);
}

}  // namespace win32_backend
}  // namespace wanmeter::platform
