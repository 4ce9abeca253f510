// The module's own file and the host's command line on Linux.
#pragma once

#include <mutex>
#include <string>

#include "platform/module_info.h"

namespace wanmeter::platform::linux_backend {

// The module is the shared object that holds this code (found with dladdr),
// or the program itself when the code is linked into it; its path is
// resolved to an absolute one. The command line is /proc/self/cmdline with
// the arguments joined by single spaces, read once, as wide text.
class LinuxModuleInfo : public ModuleInfo {
 public:
  void ModuleFileName(wchar_t* buffer, std::uint32_t capacity) override;
  const wchar_t* CommandLine() override;

 private:
  std::once_flag read_once_;
  bool have_command_line_ = false;
  std::wstring command_line_;
};

}  // namespace wanmeter::platform::linux_backend
