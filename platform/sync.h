// Kernel events, named counting semaphores and waits.
//
// Waits take their time-outs from the backend's clock, so a backend with a
// virtual clock makes a ten-second cycle pass when its test says so. Every
// object may be set, released and waited on from any thread; an object must
// outlive the waits on it. A failing call sets the thread's last-error value.
#pragma once

#include <cstdint>
#include <memory>

namespace wanmeter::platform {

// Anything a wait can wait for. Destroying it closes its handle.
class Waitable {
 public:
  virtual ~Waitable() = default;
};

class Event : public Waitable {
 public:
  virtual void Set() = 0;
  virtual void Reset() = 0;
};

class Semaphore : public Waitable {
 public:
  // Adds `count` (at least 1) to the semaphore; false, with the count
  // unchanged, when that would pass its maximum (kErrorTooManyPosts).
  virtual bool Release(std::int32_t count) = 0;
};

// Results of the waits: the index of the signalled object, or one of these.
inline constexpr std::uint32_t kWaitTimeout = 258;
inline constexpr std::uint32_t kWaitFailed = 0xFFFFFFFFu;
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;
// The most objects one WaitForAny takes, as on Windows.
inline constexpr std::uint32_t kMaxWaitObjects = 64;

class Sync {
 public:
  virtual ~Sync() = default;
  // An unnamed event; null when none can be created.
  virtual std::unique_ptr<Event> MakeEvent(bool manual_reset,
                                           bool initially_set) = 0;
  // Creates the named semaphore, or opens it when another process of the
  // same logon has created it already (the existing object keeps its count
  // and maximum); null when neither works or when 0 <= initial <= maximum,
  // maximum >= 1 does not hold. Names are scoped to the user's own logon.
  virtual std::unique_ptr<Semaphore> CreateNamedSemaphore(
      const wchar_t* name, std::int32_t initial, std::int32_t maximum) = 0;
  // Waits until `object` is signalled (0) or `timeout_ms` passes
  // (kWaitTimeout). A signalled semaphore gives up one unit, an auto-reset
  // event resets.
  virtual std::uint32_t WaitForOne(Waitable& object,
                                   std::uint32_t timeout_ms) = 0;
  // Waits until any of `objects` is signalled and returns the lowest index of
  // a signalled one (only that one is taken), or kWaitTimeout, or kWaitFailed
  // (no objects, more than kMaxWaitObjects, or one of another backend).
  virtual std::uint32_t WaitForAny(Waitable* const* objects,
                                   std::uint32_t count,
                                   std::uint32_t timeout_ms) = 0;
};

}  // namespace wanmeter::platform
