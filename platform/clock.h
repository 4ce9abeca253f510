// The wall clock in local time and a monotonic clock.
#pragma once

#include <cstdint>

#include "module/mobile_api.h"

namespace wanmeter::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // The current local date and time, as GetLocalTime gives it.
  virtual SYSTEMTIME LocalTime() = 0;
  // Milliseconds since an arbitrary start; never goes back.
  virtual std::uint64_t MonotonicMs() = 0;
};

}  // namespace wanmeter::platform
