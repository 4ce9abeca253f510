/*
 * Takes local time and milliseconds since boot straight from Windows, and reports the
 * synchronisation state as unknown without asking.
 */
#include <windows.h>

#include "platform/win32/platform.h"

namespace wanmeter::platform::win32_backend {

SYSTEMTIME Win32Clock::LocalTime() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  return now;
}

std::uint64_t Win32Clock::MonotonicMs() { return ::GetTickCount64(); }

ClockSync Win32Clock::SyncState() { return ClockSync::kUnknown; }

}  // namespace wanmeter::platform::win32_backend
