// The module's loading and its handshake's place on Windows.
#include <windows.h>

#include <cstdlib>

#include "host/common/module_loader.h"
#include "host/common/native.h"
#include "host/common/system.h"

namespace wanmeter::host {

const char kModuleOptionHelp[] = "The module file (default: wanmeter.dll beside this program)";

std::string DefaultModulePath() {
  if (const char* env = std::getenv("WANMETER_MODULE")) return env;
  // The program and the module lie side by side on Windows.
  const std::string directory = ProgramDirectory();
  return directory.empty() ? "wanmeter.dll" : directory + "\\wanmeter.dll";
}

std::string HandshakeUnavailable(const std::string&) { return {}; }

std::unique_ptr<NativeSync> HandshakeSync(const std::string&) { return std::make_unique<NativeSync>(); }

Result<void*> OpenLibrary(const std::string& path) {
  HMODULE module = ::LoadLibraryW(FromUtf8(path).c_str());
  if (module == nullptr) return Error{SystemErrorText(::GetLastError())};
  return static_cast<void*>(module);
}

LibrarySymbol FindSymbol(void* library, const char* name) {
  return reinterpret_cast<LibrarySymbol>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void* library) { ::FreeLibrary(static_cast<HMODULE>(library)); }

}  // namespace wanmeter::host
