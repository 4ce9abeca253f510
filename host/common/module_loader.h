// The module as a host holds it: loaded by its file, reached through the
// two factories alone, as the suite's tray and UI hosts reach it.
#pragma once

#include <string>

#include "host/common/result.h"
#include "module/mobile_api.h"

namespace wanmeter::host {

// The module's file: WANMETER_MODULE when set; on Windows the wanmeter.dll
// beside the program; on Linux the installed one, ../lib/wanmeter/wanmeter.so
// from the program, or else the wanmeter.so beside it, as in the build tree.
std::string DefaultModulePath();

// What --help says of --module: where the module is found by default.
extern const char kModuleOptionHelp[];

// The module's handle and its two factories; Load says on stderr why it
// cannot load a file. The module is unloaded with this object.
struct Module {
  Module() = default;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  ~Module();
  bool Load(const std::string& path);

  void* handle = nullptr;
  CreateQorMobileTrayIntFn create_tray = nullptr;
  CreateQorMobileUiIntFn create_ui = nullptr;
};

// Says on stderr that a meter's Init failed.
void SayNotInitialised();

// Why the flush handshake between the tray and the views cannot be had for
// the meter whose data files lie in `data_directory`, in one sentence that
// names the place of its semaphores and what is wrong with it ("... belongs
// to uid 1002, not to you"); empty when it can. The meter meters without it
// all the same. Always empty on Windows, whose semaphores are the logon's.
std::string HandshakeUnavailable(const std::string& data_directory);

// The system's loading of a library, which Module::Load calls: the library's
// handle, or why not in the system's words; a symbol of it, null when it
// has none; its unloading. One file per system:
// module_loader_posix.cc and module_loader_win32.cc.
using LibrarySymbol = void (*)();
Result<void*> OpenLibrary(const std::string& path);
LibrarySymbol FindSymbol(void* library, const char* name);
void CloseLibrary(void* library);

}  // namespace wanmeter::host
