// The Linux module's entry: the attach step that records the module's
// directory when the shared object is loaded, and the module's services.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cwchar>
#include <string>

#include "module/module.h"
#include "platform/linux/platform.h"

namespace wanmeter {

namespace {

// UTF-8 to wide text; a byte that starts no valid sequence stands for
// itself.
std::wstring FromUtf8(const std::string& text) {
  std::wstring out;
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    std::uint32_t code = extra == 0 ? c : c & (0x3F >> extra);
    bool valid = i + extra < text.size() + (extra == 0 ? 1 : 0);
    for (int k = 1; valid && k <= extra; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      code = (code << 6) | (next & 0x3F);
    }
    if (!valid) {
      code = c;
      extra = 0;
    }
    out += static_cast<wchar_t>(code);
    i += extra + 1;
  }
  return out;
}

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
  std::wstring wide = FromUtf8(path);
  std::wcsncpy(ModuleDirectory, wide.c_str(), platform::kMaxPath - 1);
  ModuleDirectory[platform::kMaxPath - 1] = 0;
}

}  // namespace

const platform::Env& ModuleEnv() {
  // Made by the first factory call and torn down when the module is
  // unloaded, after the hosts have released their meters.
  static platform::linux_backend::LinuxPlatform platform;
  return platform.env();
}

}  // namespace wanmeter
