// The seam's sync calls in the shape a test's table compares: the object or
// the index as the result, the call's Status beside it when the test asks.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/sync.h"

namespace wanmeter::testing {

// The event, null when it cannot be made.
inline std::unique_ptr<platform::Event> NewEvent(platform::Sync& sync, bool manual_reset, bool initially_set,
                                                 platform::Status* status = nullptr) {
  std::unique_ptr<platform::Event> event;
  platform::Status result = sync.MakeEvent(manual_reset, initially_set, &event);
  if (status != nullptr) *status = result;
  return event;
}

// The semaphore, null when it cannot be created or opened.
inline std::unique_ptr<platform::Semaphore> OpenSemaphore(platform::Sync& sync, const wchar_t* name,
                                                          std::int32_t initial, std::int32_t maximum,
                                                          platform::Status* status = nullptr) {
  std::unique_ptr<platform::Semaphore> semaphore;
  platform::Status result = sync.CreateNamedSemaphore(name, initial, maximum, &semaphore);
  if (status != nullptr) *status = result;
  return semaphore;
}

// What the wait stored: 0, kWaitTimeout, or kWaitFailed when it failed.
inline std::uint32_t WaitOne(platform::Sync& sync, platform::Waitable& object, std::uint32_t timeout_ms,
                             platform::Status* status = nullptr) {
  std::uint32_t signalled = 0;
  platform::Status result = sync.WaitForOne(object, timeout_ms, &signalled);
  if (status != nullptr) *status = result;
  return signalled;
}

// What the wait stored: the index, kWaitTimeout, or kWaitFailed.
inline std::uint32_t WaitAny(platform::Sync& sync, platform::Waitable* const* objects, std::uint32_t count,
                             std::uint32_t timeout_ms, platform::Status* status = nullptr) {
  std::uint32_t signalled = 0;
  platform::Status result = sync.WaitForAny(objects, count, timeout_ms, &signalled);
  if (status != nullptr) *status = result;
  return signalled;
}

}  // namespace wanmeter::testing
