// Kernel events, named counting semaphores and waits.
//
// Threads: a Sync may be called from any number of threads at once, on every
// backend, and every event and semaphore may be set, released and waited on
// from any thread, also while other threads wait on it. An object must
// outlive the waits on it.
//
// Time: waits take their time-outs from the backend's monotonic clock, so a
// changed wall clock neither shortens nor stretches them, and the simulated
// machine, whose clock is virtual, makes a ten-second cycle pass when its
// test says so.
//
// Failures: a call that fails sets the thread's last-error value
// (errors.h) to the code that its comment below names.
//
// A named semaphore lives while some handle on it is open, in any process,
// on every backend, and the units left in it end with it: the next Create
// after the last handle closed makes it afresh with its own initial count
// and maximum.
// - Windows: a kernel object of the logon session.
// - Linux: a file in the user's directory of named objects
//   (linux/named_objects.h) on which each handle holds a shared lock; the
//   system drops a process's locks when it ends, however it ends, and an
//   opener that finds no other holder resets the count (linux/sync.h).
// - The simulated machine: an object of the machine, kept while some handle
//   of any of its simulated processes refers to it.
// The flush handshake copes with units left by a process that still holds
// the name: the tray side answers each unit it finds, and the UI side takes
// the answers left over from earlier requests before it asks
// (CWanmeter::RequestSync).
#pragma once

#include <cstdint>
#include <memory>

namespace wanmeter::platform {

// Anything a wait can wait for. Destroying it closes its handle; the last
// handle of a named semaphore ends the semaphore.
class Waitable {
 public:
  virtual ~Waitable() = default;
};

class Event : public Waitable {
 public:
  // Sets the event. Sets do not add up: one set satisfies one wait of an
  // auto-reset event, and a manual-reset event stays set until Reset.
  virtual void Set() = 0;
  virtual void Reset() = 0;
};

class Semaphore : public Waitable {
 public:
  // Adds `count` units to the semaphore, for as many waits to take. False,
  // with the count unchanged, when that would pass its maximum
  // (kErrorTooManyPosts) or when `count` is below 1 (kErrorInvalidParameter).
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
  // An unnamed event; null, with the system's reason (kErrorNotEnoughMemory
  // when memory runs out), when none can be created.
  virtual std::unique_ptr<Event> MakeEvent(bool manual_reset,
                                           bool initially_set) = 0;
  // Creates the named semaphore, or opens it when another process, or this
  // one, has created it already and it still lives (see its lifetime above):
  // the existing object keeps its count and maximum. Names are scoped to the
  // user's logon session on Windows, to the user on Linux and to the machine
  // on the simulated one. Null when it fails:
  // - kErrorInvalidParameter: a null or empty name, or counts for which
  //   0 <= initial <= maximum, maximum >= 1 does not hold; on Linux also a
  //   name that names no file (one holding '/', starting with '.', or too
  //   long);
  // - kErrorInvalidHandle: something that is no semaphore holds the name
  //   (on Windows another kind of object, on Linux a file that holds no
  //   semaphore);
  // - kErrorAccessDenied: the object may not be used by this user; on
  //   Linux also a place of the objects that is not the user's alone
  //   (linux/named_objects.h);
  // - or the system's own reason.
  virtual std::unique_ptr<Semaphore> CreateNamedSemaphore(
      const wchar_t* name, std::int32_t initial, std::int32_t maximum) = 0;
  // Waits until `object` is signalled (0) or `timeout_ms` passes
  // (kWaitTimeout; kInfinite waits without limit). A signalled semaphore
  // gives up one unit, an auto-reset event resets, a manual-reset event stays
  // set. kWaitFailed, with kErrorInvalidHandle, for an object of another
  // backend.
  virtual std::uint32_t WaitForOne(Waitable& object,
                                   std::uint32_t timeout_ms) = 0;
  // Waits until any of `objects` is signalled and returns the lowest index of
  // a signalled one (only that one is taken), or kWaitTimeout. kWaitFailed,
  // having taken nothing, with kErrorInvalidParameter for no objects or more
  // than kMaxWaitObjects, with kErrorInvalidHandle for a null object or one
  // of another backend, or with the system's reason when its wait fails.
  virtual std::uint32_t WaitForAny(Waitable* const* objects,
                                   std::uint32_t count,
                                   std::uint32_t timeout_ms) = 0;
};

}  // namespace wanmeter::platform
