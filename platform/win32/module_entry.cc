// The Windows module's entry: DllMain runs the attach step, which records
// the module's directory, and nothing more. It runs under the system's
// loader lock, so it creates no thread, waits for none and takes no lock;
// the module's services are made later, by the first factory call.
#include <windows.h>
#include <shlwapi.h>

#include "module/module.h"
#include "platform/win32/platform.h"

namespace wanmeter {

const platform::Env& ModuleEnv() {
  static platform::win32_backend::Win32Platform platform;
  return platform.env();
}

}  // namespace wanmeter

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    // A path longer than the buffer is cut and used as it is.
    GetModuleFileNameW(instance, wanmeter::ModuleDirectory,
                       wanmeter::platform::kMaxPath);
    wanmeter::ModuleDirectory[wanmeter::platform::kMaxPath - 1] = 0;
    PathRemoveFileSpecW(wanmeter::ModuleDirectory);
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}
