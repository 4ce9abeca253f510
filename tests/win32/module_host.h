// A host of the built wanmeter.dll as the suite's hosts are: it loads the
// module by its file and reaches it through the exports, the interfaces and
// its own sink only. It links none of the module's code.
//
// module/mobile_api.h brings the system's declarations on Windows, as it
// does for every host of the module; LoadLibraryW and GetProcAddress come
// from there.
#pragma once

#include <string>

#include "module/mobile_api.h"

namespace wanmeter::testing {

// The directory of the running program, where the build puts wanmeter.dll
// and the host programs.
std::wstring ProgramDirectory();

// The module's file that the build made, beside the running program.
std::wstring BuiltModulePath();

class ModuleHost {
 public:
  // `path` names the module's file.
  explicit ModuleHost(std::wstring path) : path_(std::move(path)) {}
  ~ModuleHost();
  ModuleHost(const ModuleHost&) = delete;
  ModuleHost& operator=(const ModuleHost&) = delete;

  // Copies the built module to `path`; false when it could not.
  bool CopyBuiltModule() const;
  // LoadLibraryW, then the two factories by name. False (and the system's
  // error in `error`) when the file does not load or lacks a factory.
  bool Load();
  // An export by name, or by ordinal (MAKEINTRESOURCEA); null when absent.
  void* Export(const char* name) const;
  void* Export(unsigned ordinal) const;

  const std::wstring& path() const { return path_; }
  unsigned long error() const { return error_; }

  CreateQorMobileTrayIntFn create_tray = nullptr;
  CreateQorMobileUiIntFn create_ui = nullptr;

 private:
  std::wstring path_;
  HMODULE handle_ = nullptr;
  unsigned long error_ = 0;
};

}  // namespace wanmeter::testing
