// Heap memory for the meter's buffers and lists.
#pragma once

#include <cstddef>

namespace wanmeter::platform {

// Every buffer, list and stream block that the meter allocates comes from
// here, so that a backend can make an allocation fail on demand and count
// what is still allocated.
class Memory {
 public:
  virtual ~Memory() = default;
  // Returns `size` bytes, or null when none can be had. `size` 0 is allowed
  // and returns a unique pointer that must still be freed.
  virtual void* Allocate(std::size_t size) = 0;
  // Like Allocate, and the bytes are zero.
  virtual void* AllocateZeroed(std::size_t size) = 0;
  // Frees what Allocate returned; null is allowed and does nothing.
  virtual void Free(void* block) = 0;
};

// The process heap, for the backends that have nothing better.
Memory& ProcessHeap();

}  // namespace wanmeter::platform
