// The host of the built module, over the system's calls (abi_host.h).
#include <filesystem>

#include "tests/module/abi_host.h"

namespace wanmeter::testing {

ModuleHost::ModuleHost(const TempDir& dir) : path_(Beside(dir, kFileName)) {
  std::error_code error;
  // Without an overwrite option, copy_file fails if the target exists. The failure does not throw;
  // it shows only in error_.
  if (!std::filesystem::copy_file(BuiltModulePath(), path_, error)) {
    error_ = "cannot copy the built module: " + error.message();
  }
}

ModuleHost::~ModuleHost() { Unload(); }

bool ModuleHost::Load() {
  handle_ = module_system::Load(path_, &error_);
  if (handle_ == nullptr) return false;
  // Export looks through handle_, so the handle has to be stored before the factories are sought.
  create_tray = reinterpret_cast<CreateQorMobileTrayIntFn>(Export("CreateQorMobileTrayInt"));
  create_ui = reinterpret_cast<CreateQorMobileUiIntFn>(Export("CreateQorMobileUiInt"));
  if (create_tray != nullptr && create_ui != nullptr) return true;
  error_ = path_ + " lacks a factory";
  // Unload leaves error_ alone, so the reason set above survives it.
  Unload();
  return false;
}

void ModuleHost::Unload() {
  // The null check lets the destructor run after an explicit Unload without closing the handle
  // twice.
  if (handle_ != nullptr) module_system::Unload(handle_);
  handle_ = nullptr;
  create_tray = nullptr;
  create_ui = nullptr;
}

void* ModuleHost::Export(const char* name) const {
  // On Linux, dlsym with a null handle would search the whole program, so an unloaded module stops
  // here.
  return handle_ == nullptr ? nullptr : module_system::Find(handle_, path_, name);
}

std::string Beside(const TempDir& dir, const char* name) {
  return (std::filesystem::path(dir.path()) / name).string();
}

}  // namespace wanmeter::testing
