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
// Failures: every call that can fail returns a Status (status.h) whose
// code is the one its comment below names, and leaves the thread's
// last-error value as it was on Linux and the simulated machine (on
// Windows the system's own calls may change it).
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

#include "platform/status.h"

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
  // Adds `count` units to the semaphore, for as many waits to take. With the
  // count unchanged, returns kErrorTooManyPosts when that would pass its
  // maximum and kErrorInvalidParameter when `count` is below 1.
  virtual Status Release(std::int32_t count) = 0;
};

// What a wait stores in `*signalled`: the index of the signalled object, or
// one of these.
inline constexpr std::uint32_t kWaitTimeout = 258;
inline constexpr std::uint32_t kWaitFailed = 0xFFFFFFFFu;  // with a failure
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;
// The most objects one WaitForAny takes, as on Windows.
inline constexpr std::uint32_t kMaxWaitObjects = 64;

class Sync {
 public:
  virtual ~Sync() = default;
  // Makes an unnamed event and stores it in `*event`. When none can be
  // created, returns the system's reason (kErrorNotEnoughMemory when memory
  // runs out) and leaves `*event` null.
  virtual Status MakeEvent(bool manual_reset, bool initially_set,
                           std::unique_ptr<Event>* event) = 0;
  // Creates the named semaphore, or opens it when another process, or this
  // one, has created it already and it still lives (see its lifetime above):
  // the existing object keeps its count and maximum. Names are scoped to the
  // user's logon session on Windows, to the user on Linux and to the machine
  // on the simulated one. Stores the handle in `*semaphore`, whose earlier
  // handle is closed first (open the new one into another holder to keep a
  // name alive across the two); when it fails, leaves `*semaphore` null and
  // returns:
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
  virtual Status CreateNamedSemaphore(
      const wchar_t* name, std::int32_t initial, std::int32_t maximum,
      std::unique_ptr<Semaphore>* semaphore) = 0;
  // Waits until `object` is signalled (`*signalled` is 0) or `timeout_ms`
  // passes (kWaitTimeout; kInfinite waits without limit); both are a
  // success. A signalled semaphore gives up one unit, an auto-reset event
  // resets, a manual-reset event stays set. Returns kErrorInvalidHandle, with
  // kWaitFailed in `*signalled`, for an object of another backend.
  virtual Status WaitForOne(Waitable& object, std::uint32_t timeout_ms,
                            std::uint32_t* signalled) = 0;
  // Waits until any of `objects` is signalled and stores the lowest index of
  // a signalled one in `*signalled` (only that one is taken), or
  // kWaitTimeout; both are a success. When it fails, it takes nothing,
  // stores kWaitFailed and returns kErrorInvalidParameter for no objects or
  // more than kMaxWaitObjects, kErrorInvalidHandle for a null object or one
  // of another backend, or the system's reason when its wait fails.
  virtual Status WaitForAny(Waitable* const* objects, std::uint32_t count,
                            std::uint32_t timeout_ms,
                            std::uint32_t* signalled) = 0;
};

// Takes `object` when it is signalled within `timeout_ms`: true when it was
// taken, false on a time-out or a failed wait.
inline bool TakeWithin(Sync& sync, Waitable& object, std::uint32_t timeout_ms) {
  std::uint32_t signalled = kWaitFailed;
  return sync.WaitForOne(object, timeout_ms, &signalled).ok() && signalled == 0;
}

}  // namespace wanmeter::platform
