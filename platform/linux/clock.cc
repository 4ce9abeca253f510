#include "platform/linux/platform.h"

#include <sys/stat.h>
#include <sys/timex.h>

#include <ctime>

namespace wanmeter::platform::linux_backend {

SYSTEMTIME LinuxClock::LocalTime() {
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local;
  ::localtime_r(&now.tv_sec, &local);
  SYSTEMTIME t;
  t.wYear = static_cast<std::uint16_t>(local.tm_year + 1900);
  t.wMonth = static_cast<std::uint16_t>(local.tm_mon + 1);
  t.wDayOfWeek = static_cast<std::uint16_t>(local.tm_wday);
  t.wDay = static_cast<std::uint16_t>(local.tm_mday);
  t.wHour = static_cast<std::uint16_t>(local.tm_hour);
  t.wMinute = static_cast<std::uint16_t>(local.tm_min);
  t.wSecond = static_cast<std::uint16_t>(local.tm_sec);
  t.wMilliseconds = static_cast<std::uint16_t>(now.tv_nsec / 1000000);
  return t;
}

std::uint64_t LinuxClock::MonotonicMs() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

ClockSync LinuxClock::SyncState() {
  timex status = {};
  // Mode 0 only reads; it needs no privilege.
  const bool kernel_synced =
      ::adjtimex(&status) != -1 && (status.status & STA_UNSYNC) == 0;
  const std::string directory = run_ + "/systemd/timesync";
  struct stat seen;
  if (kernel_synced ||
      ::stat((directory + "/synchronized").c_str(), &seen) == 0) {
    return ClockSync::kSynchronized;
  }
  if (::stat(directory.c_str(), &seen) == 0 && S_ISDIR(seen.st_mode)) {
    return ClockSync::kUnsynchronized;
  }
  return ClockSync::kUnknown;
}

}  // namespace wanmeter::platform::linux_backend
