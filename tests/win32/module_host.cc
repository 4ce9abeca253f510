#include "tests/win32/module_host.h"

namespace wanmeter::testing {

std::wstring ProgramDirectory() {
  wchar_t path[1024] = {};
  DWORD length = ::GetModuleFileNameW(nullptr, path, 1024);
  std::wstring dir(path, length);
  std::size_t cut = dir.find_last_of(L"\\/");
  return cut == std::wstring::npos ? L"." : dir.substr(0, cut);
}

std::wstring BuiltModulePath() { return ProgramDirectory() + L"\\wanmeter.dll"; }

ModuleHost::~ModuleHost() {
  if (handle_ != nullptr) ::FreeLibrary(handle_);
}

bool ModuleHost::CopyBuiltModule() const {
  return ::CopyFileW(BuiltModulePath().c_str(), path_.c_str(), TRUE) != FALSE;
}

bool ModuleHost::Load() {
  handle_ = ::LoadLibraryW(path_.c_str());
  if (handle_ == nullptr) {
    error_ = ::GetLastError();
    return false;
  }
  create_tray = reinterpret_cast<CreateQorMobileTrayIntFn>(Export("CreateQorMobileTrayInt"));
  create_ui = reinterpret_cast<CreateQorMobileUiIntFn>(Export("CreateQorMobileUiInt"));
  return create_tray != nullptr && create_ui != nullptr;
}

void* ModuleHost::Export(const char* name) const {
  return reinterpret_cast<void*>(::GetProcAddress(handle_, name));
}

void* ModuleHost::Export(unsigned ordinal) const {
  return reinterpret_cast<void*>(
      ::GetProcAddress(handle_, MAKEINTRESOURCEA(static_cast<WORD>(ordinal))));
}

}  // namespace wanmeter::testing
