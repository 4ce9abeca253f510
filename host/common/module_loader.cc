#include "host/common/module_loader.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include "platform/linux/named_objects.h"
#endif

#include "host/common/format.h"
#include "host/common/native.h"

namespace wanmeter::host {

std::string DefaultModulePath() {
  if (const char* env = std::getenv("WANMETER_MODULE")) return env;
#ifdef _WIN32
  // The program and the module lie side by side on Windows.
  const std::string dir = ProgramDirectory();
  return dir.empty() ? "wanmeter.dll" : dir + "\\wanmeter.dll";
#else
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "wanmeter.so";
  self[n] = 0;
  std::string dir(self);
  dir.erase(dir.rfind('/') + 1);
  const std::string installed = dir + WANMETER_MODULE_FROM_PROGRAM;
  char resolved[PATH_MAX];
  if (::realpath(installed.c_str(), resolved) != nullptr) return resolved;
  return dir + "wanmeter.so";
#endif
}

void SayNotInitialised() { std::fputs("wanmeter: the meter could not be initialised\n", stderr); }

std::string HandshakeUnavailable(const std::string& data_directory) {
#ifdef _WIN32
  (void)data_directory;
  return {};
#else
  // The place the module finds, from the same uid and data directory.
  std::string directory;
  return wanmeter::platform::linux_backend::ResolveNamedObjectDirectory(
      &directory, {.data = data_directory});
#endif
}

namespace {

using Symbol = void (*)();

#ifdef _WIN32
void* OpenLibrary(const std::string& path, std::string* why) {
  HMODULE module = ::LoadLibraryW(FromUtf8(path).c_str());
  if (module == nullptr) *why = SystemErrorText(::GetLastError());
  return module;
}
Symbol FindSymbol(void* library, const char* name) {
  return reinterpret_cast<Symbol>(::GetProcAddress(static_cast<HMODULE>(library), name));
}
void CloseLibrary(void* library) { ::FreeLibrary(static_cast<HMODULE>(library)); }
#else
void* OpenLibrary(const std::string& path, std::string* why) {
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) *why = ::dlerror();
  return library;
}
Symbol FindSymbol(void* library, const char* name) {
  return reinterpret_cast<Symbol>(::dlsym(library, name));
}
void CloseLibrary(void* library) { ::dlclose(library); }
#endif

}  // namespace

bool Module::Load(const std::string& path) {
  std::string why;
  handle = OpenLibrary(path, &why);
  if (handle == nullptr) {
    std::fprintf(stderr, "wanmeter: cannot load the module %s: %s\n", EscapeForDisplay(path).c_str(),
                 EscapeForDisplay(why).c_str());
    return false;
  }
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
