// The re-entrant lock on the systems whose threads are POSIX threads.
#include <mutex>
#include <new>

#include "platform/lock.h"

namespace wanmeter::platform {

namespace {
std::recursive_mutex& Native(unsigned char* storage) {
  // The mutex was built in raw bytes by placement new, so std::launder is needed to get a valid
  // pointer to it.
  return *std::launder(reinterpret_cast<std::recursive_mutex*>(storage));
}
}  // namespace

// A platform whose mutex outgrows the reserved bytes stops the build here instead of overrunning
// them.
static_assert(sizeof(std::recursive_mutex) <= RecursiveLock::kStorage);
static_assert(alignof(std::recursive_mutex) <= alignof(std::max_align_t));

RecursiveLock::RecursiveLock() { new (storage_) std::recursive_mutex(); }
// Placement new has no matching delete, so the destructor is called by hand.
RecursiveLock::~RecursiveLock() { Native(storage_).~recursive_mutex(); }
void RecursiveLock::lock() { Native(storage_).lock(); }
void RecursiveLock::unlock() { Native(storage_).unlock(); }
bool RecursiveLock::try_lock() { return Native(storage_).try_lock(); }

}  // namespace wanmeter::platform
