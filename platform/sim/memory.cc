/*
 * Wraps malloc and free with a record of live blocks and a failure on demand, so a test can find
 * leaks and exercise out-of-memory paths.
 */
#include <cstdlib>
#include <cstring>

#include "platform/sim/sim_machine.h"

namespace wanmeter::platform::sim {

void SimMemory::FailAllocationAfter(int count) {
  std::lock_guard<std::mutex> hold(mutex_);
  fail_after_ = count;
}

void* SimMemory::Allocate(std::size_t size) {
  std::lock_guard<std::mutex> hold(mutex_);
  ++attempts_;
  // Armed with 2, two allocations pass and the third fails; -1 means disarmed.
  if (fail_after_ == 0) {
    fail_after_ = -1;
    ++failed_;
    return nullptr;
  }
  if (fail_after_ > 0) --fail_after_;
  // malloc(0) may return null, which would look like a failure.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) live_[block] = size;
  return block;
}

void* SimMemory::AllocateZeroed(std::size_t size) {
  // Allocate takes the mutex itself, so it is not held here.
  void* block = Allocate(size);
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}

void SimMemory::Free(void* block) {
  if (block == nullptr) return;
  std::lock_guard<std::mutex> hold(mutex_);
  live_.erase(block);
  std::free(block);
}

std::size_t SimMemory::live_allocations() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return live_.size();
}

}  // namespace wanmeter::platform::sim
