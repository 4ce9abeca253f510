// The meter's re-entrant locks: a Win32 critical section on Windows, a
// recursive mutex of the system's threads elsewhere.
#pragma once

#include <cstddef>

namespace wanmeter::platform {

// A lock that the thread holding it may take again; it is free once each
// lock() has been matched by an unlock(). Usable with std::lock_guard.
// Making one cannot fail.
class RecursiveLock {
 public:
  RecursiveLock();
  ~RecursiveLock();
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;

  void lock();
  void unlock();
  // Takes the lock when no other thread holds it; false otherwise.
  bool try_lock();

  // Room for the system's lock object; each implementation checks that its
  // own fits.
  static constexpr std::size_t kStorage = 64;
  // A fixed alignment, not std::max_align_t's: 32-bit mingw-w64 has two
  // definitions of it (8 and 16), and which one a file sees depends on its
  // includes, which would give the meter's fields two layouts.
  static constexpr std::size_t kAlignment = 16;

 private:
  alignas(kAlignment) unsigned char storage_[kStorage];
};

}  // namespace wanmeter::platform
