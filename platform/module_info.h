// What the module knows of itself and of its host process.
//
// Threads: both calls may be made from any number of threads at once, on
// every backend. Neither fails: what the system cannot say is an empty path
// or a null command line.
#pragma once

#include <cstdint>

namespace wanmeter::platform {

class ModuleInfo {
 public:
  virtual ~ModuleInfo() = default;
  // Writes the full path of the file that holds the module's code (the
  // loaded module, or the program when that code is linked into it) into
  // `buffer`, cut to `capacity` characters including the terminating zero,
  // which is always written; a `capacity` of 0 writes nothing.
  virtual void ModuleFileName(wchar_t* buffer, std::uint32_t capacity) = 0;
  // The host process's command line as the system keeps it (on Linux its
  // arguments joined by single spaces), or null when it is not known. The
  // text handed out stays valid and unchanged as long as the ModuleInfo.
  virtual const wchar_t* CommandLine() = 0;
};

}  // namespace wanmeter::platform
