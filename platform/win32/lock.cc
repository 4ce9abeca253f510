// The re-entrant lock on Windows: a critical section.
#include <windows.h>

#include <new>

#include "platform/lock.h"

namespace wanmeter::platform {

namespace {
CRITICAL_SECTION* Native(unsigned char* storage) {
  return std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage));
}
}  // namespace

static_assert(sizeof(CRITICAL_SECTION) <= RecursiveLock::kStorage);
static_assert(alignof(CRITICAL_SECTION) <= alignof(std::max_align_t));

// Since Windows Vista, initialising a critical section cannot fail.
RecursiveLock::RecursiveLock() {
  ::InitializeCriticalSection(new (storage_) CRITICAL_SECTION);
}
RecursiveLock::~RecursiveLock() { ::DeleteCriticalSection(Native(storage_)); }
void RecursiveLock::lock() { ::EnterCriticalSection(Native(storage_)); }
void RecursiveLock::unlock() { ::LeaveCriticalSection(Native(storage_)); }
bool RecursiveLock::try_lock() {
  return ::TryEnterCriticalSection(Native(storage_)) != 0;
}

}  // namespace wanmeter::platform
