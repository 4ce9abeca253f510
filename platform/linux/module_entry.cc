// The Linux module's entry: the attach step that records the module's
// directory when the shared object is loaded, and the module's services.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cwchar>
#include <string>

#include "module/module.h"
#include "platform/linux/data_place.h"
#include "platform/linux/platform.h"
#include "platform/linux/utf8.h"

namespace wanmeter {

namespace {

// Runs when the shared object is loaded: the directory of the object that
// holds this code, not of the host's executable.
__attribute__((constructor)) void AttachModule() {
  Dl_info info;
  if (::dladdr(reinterpret_cast<void*>(&AttachModule), &info) == 0 ||
      info.dli_fname == nullptr) {
    return;
  }
  char resolved[PATH_MAX];
  std::string path = ::realpath(info.dli_fname, resolved) != nullptr
                         ? resolved
                         : info.dli_fname;
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return;
  path.erase(slash == 0 ? 1 : slash);
  // The hosts move a source install's data into the place; the module only
  // finds it, and moves nothing while it is being loaded.
  const platform::linux_backend::DataPlace place = platform::linux_backend::ChooseDataPlace(
      platform::linux_backend::DataPlaceInputsFor(path));
  std::wstring wide = platform::linux_backend::FromUtf8(place.data_directory);
  std::wcsncpy(ModuleDirectory, wide.c_str(), platform::kMaxPath - 1);
  ModuleDirectory[platform::kMaxPath - 1] = 0;
  wide = platform::linux_backend::FromUtf8(place.settings_directory);
  std::wcsncpy(SettingsDirectory, wide.c_str(), platform::kMaxPath - 1);
  SettingsDirectory[platform::kMaxPath - 1] = 0;
}

}  // namespace

const platform::Env& ModuleEnv() {
  // Made by the first factory call and torn down when the module is
  // unloaded, after the hosts have released their meters. The data files
  // lie in the module's directory, and with them, where the machine has no
  // runtime directory, the named objects.
  static platform::linux_backend::LinuxPlatform platform(
      platform::linux_backend::SystemRoots{}, nullptr,
      platform::linux_backend::ToUtf8(ModuleDirectory));
  return platform.env();
}

}  // namespace wanmeter
