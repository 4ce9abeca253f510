// What the module knows of itself and of its host process.
#pragma once

#include <cstdint>

namespace wanmeter::platform {

class ModuleInfo {
 public:
  virtual ~ModuleInfo() = default;
  // The full path of the module's own file, cut to `capacity` characters
  // including the terminating zero.
  virtual void ModuleFileName(wchar_t* buffer, std::uint32_t capacity) = 0;
  // The host process's command line, or null when it is not known.
  virtual const wchar_t* CommandLine() = 0;
};

}  // namespace wanmeter::platform
