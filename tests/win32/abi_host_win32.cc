// The host of the built module on Windows: LoadLibraryW and GetProcAddress,
// and what the tests need of this system.
#include <filesystem>
#include <string>

#include "tests/module/abi_host.h"

namespace wanmeter::testing {

const char* const ModuleHost::kFileName = "wanmeter.dll";

namespace module_system {

void* Load(const std::string& path, std::string* error) {
  HMODULE module = ::LoadLibraryW(std::filesystem::path(path).wstring().c_str());
  if (module == nullptr) *error = "LoadLibraryW failed with error " + std::to_string(::GetLastError());
  return module;
}

void* Find(void* handle, const std::string&, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle), name));
}

void Unload(void* handle) { ::FreeLibrary(static_cast<HMODULE>(handle)); }

}  // namespace module_system

std::string ProgramDirectory() {
  wchar_t path[1024] = {};
  const DWORD length = ::GetModuleFileNameW(nullptr, path, 1024);
  return std::filesystem::path(std::wstring(path, length)).parent_path().string();
}

// The build puts wanmeter.dll beside the test programs.
std::string BuiltModulePath() {
  return (std::filesystem::path(ProgramDirectory()) / "wanmeter.dll").string();
}

SYSTEMTIME LocalDate(int days_back, int hour) {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  // Day arithmetic on the local date through its file time, which counts
  // 100 ns units; no time zone enters it.
  FILETIME file;
  ::SystemTimeToFileTime(&now, &file);
  ULARGE_INTEGER ticks;
  ticks.LowPart = file.dwLowDateTime;
  ticks.HighPart = file.dwHighDateTime;
  ticks.QuadPart -= static_cast<ULONGLONG>(days_back) * 24 * 3600 * 10000000ULL;
  file.dwLowDateTime = ticks.LowPart;
  file.dwHighDateTime = ticks.HighPart;
  SYSTEMTIME day;
  ::FileTimeToSystemTime(&file, &day);
  day.wHour = static_cast<WORD>(hour);
  day.wMinute = day.wSecond = day.wMilliseconds = 0;
  return day;
}

// The named objects are the session's; scripts/wine-test.sh runs the tests
// in a Wine prefix of their own, which is a session of its own, and the
// abi tests run alone in it (win32/CMakeLists.txt).
std::string WithPrivateNamedObjects(const std::function<void()>& body) {
  body();
  return "";
}

}  // namespace wanmeter::testing
