#include <windows.h>

#include "platform/win32/platform.h"

namespace wanmeter::platform::win32_backend {

void* Win32Memory::Allocate(std::size_t size) {
  return ::HeapAlloc(::GetProcessHeap(), 0, size);
}

void* Win32Memory::AllocateZeroed(std::size_t size) {
  return ::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, size);
}

void Win32Memory::Free(void* block) {
  // HeapFree leaves a null pointer undefined; the seam allows it.
  if (block != nullptr) ::HeapFree(::GetProcessHeap(), 0, block);
}

}  // namespace wanmeter::platform::win32_backend
