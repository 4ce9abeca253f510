#include "host/common/module_loader.h"

#include <cstdio>

#include "host/common/format.h"

namespace wanmeter::host {

void SayNotInitialised() { std::fputs("wanmeter: the meter could not be initialised\n", stderr); }

bool Module::Load(const std::string& path) {
  const Result<void*> opened = OpenLibrary(path);
  if (!opened) {
    std::fprintf(stderr, "wanmeter: cannot load the module %s: %s\n", EscapeForDisplay(path).c_str(),
                 EscapeForDisplay(opened.error()).c_str());
    return false;
  }
  handle = opened.value();
  create_tray = reinterpret_cast<CreateQorMobileTrayIntFn>(FindSymbol(handle, "CreateQorMobileTrayInt"));
  create_ui = reinterpret_cast<CreateQorMobileUiIntFn>(FindSymbol(handle, "CreateQorMobileUiInt"));
  if (create_tray == nullptr || create_ui == nullptr) {
    std::fprintf(stderr, "wanmeter: %s is not a meter module (no factories)\n",
                 EscapeForDisplay(path).c_str());
    return false;
  }
  return true;
}

Module::~Module() {
  if (handle != nullptr) CloseLibrary(handle);
}

}  // namespace wanmeter::host
