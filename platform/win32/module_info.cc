#include "platform/win32/module_info.h"

#include <windows.h>

namespace wanmeter::platform::win32_backend {

namespace {
// Any address inside the module names it.
const char kInsideTheModule = 0;
}  // namespace

void Win32ModuleInfo::ModuleFileName(wchar_t* buffer, std::uint32_t capacity) {
  if (capacity == 0) return;
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&kInsideTheModule),
                            &module)) {
    module = nullptr;  // the program's own file
  }
  DWORD length = ::GetModuleFileNameW(module, buffer, capacity);
  // A cut name comes back unterminated on older systems.
  buffer[length < capacity ? length : capacity - 1] = 0;
}

const wchar_t* Win32ModuleInfo::CommandLine() { return ::GetCommandLineW(); }

}  // namespace wanmeter::platform::win32_backend
