// The host of the built module on Linux: dlopen and dlsym, and what the
// tests need of this system.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>

#include "tests/module/abi_host.h"
#include "tests/module/private_mounts.h"

namespace wanmeter::testing {

const char* const ModuleHost::kFileName = "wanmeter.so";

namespace module_system {

void* Load(const std::string& path, std::string* error) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) *error = ::dlerror();
  return handle;
}

void* Find(void* handle, const std::string& path, const char* name) {
  // A handle's dlsym looks in the module's dependencies too; only what the
  // module itself holds is its export.
  void* symbol = ::dlsym(handle, name);
  Dl_info info = {};
  if (symbol == nullptr || ::dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return nullptr;
  std::error_code error;
  return std::filesystem::equivalent(info.dli_fname, path, error) ? symbol : nullptr;
}

void Unload(void* handle) { ::dlclose(handle); }

}  // namespace module_system

std::string BuiltModulePath() { return WANMETER_MODULE_FILE; }

std::string ProgramDirectory() {
  char resolved[PATH_MAX];
  if (::realpath("/proc/self/exe", resolved) == nullptr) return ".";
  return std::filesystem::path(resolved).parent_path().string();
}

SYSTEMTIME LocalDate(int days_back, int hour) {
  time_t now = ::time(nullptr) - days_back * 86400;
  tm local;
  ::localtime_r(&now, &local);
  SYSTEMTIME t = {};
  t.wYear = static_cast<std::uint16_t>(local.tm_year + 1900);
  t.wMonth = static_cast<std::uint16_t>(local.tm_mon + 1);
  t.wDay = static_cast<std::uint16_t>(local.tm_mday);
  t.wDayOfWeek = static_cast<std::uint16_t>(local.tm_wday);
  t.wHour = static_cast<std::uint16_t>(hour);
  return t;
}

std::string WithPrivateNamedObjects(const std::function<void()>& body) { return InPrivateMounts({}, body); }

}  // namespace wanmeter::testing
