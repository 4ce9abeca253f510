// The module's own file and the host's command line on Windows. The module
// is the one that holds this code (GetModuleHandleExW by an address inside
// it): the DLL when the meter is built as one, the program itself when the
// code is linked into it.
#pragma once

#include "platform/module_info.h"

namespace wanmeter::platform::win32_backend {

class Win32ModuleInfo : public ModuleInfo {
 public:
  // GetModuleFileNameW, cut to `capacity` and always terminated.
  void ModuleFileName(wchar_t* buffer, std::uint32_t capacity) override;
  // GetCommandLineW.
  const wchar_t* CommandLine() override;
};

}  // namespace wanmeter::platform::win32_backend
