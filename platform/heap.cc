// The process heap for the backends that have no allocator of their own.
#include <cstdlib>

#include "platform/memory.h"

namespace wanmeter::platform {

namespace {

class ProcessHeapMemory : public Memory {
 public:
  void* Allocate(std::size_t size) override {
    return std::malloc(size == 0 ? 1 : size);
  }
  void* AllocateZeroed(std::size_t size) override {
    return std::calloc(size == 0 ? 1 : size, 1);
  }
  void Free(void* block) override { std::free(block); }
};

}  // namespace

Memory& ProcessHeap() {
  // A plain static: it holds no resources and outlives every meter.
  static ProcessHeapMemory heap;
  return heap;
}

}  // namespace wanmeter::platform
