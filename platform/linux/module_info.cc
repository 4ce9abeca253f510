#include "platform/linux/module_info.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/linux/utf8.h"

namespace wanmeter::platform::linux_backend {

namespace {

// Its address lies in the module's own image, wherever the module was
// linked or loaded.
char g_module_anchor;

std::string ReadLink(const char* path) {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink(path, buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n))
               : std::string();
}

std::string ModulePath() {
  Dl_info info = {};
  link_map* map = nullptr;
  if (::dladdr1(&g_module_anchor, &info, reinterpret_cast<void**>(&map),
                RTLD_DL_LINKMAP) != 0 &&
      map != nullptr && map->l_name != nullptr && map->l_name[0] != 0) {
    char resolved[PATH_MAX];
    if (::realpath(map->l_name, resolved) != nullptr) return resolved;
    return map->l_name;
  }
  // The program's own map has no name; the kernel knows its file.
  return ReadLink("/proc/self/exe");
}

bool ReadWholeFile(const char* path, std::string* out) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
    out->append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return n == 0;
}

}  // namespace

void LinuxModuleInfo::ModuleFileName(wchar_t* buffer, std::uint32_t capacity) {
  if (buffer == nullptr || capacity == 0) return;
  std::wstring path = FromUtf8(ModulePath());
  std::size_t n = path.size() < capacity - 1 ? path.size() : capacity - 1;
  path.copy(buffer, n);
  buffer[n] = 0;
}

const wchar_t* LinuxModuleInfo::CommandLine() {
  std::call_once(read_once_, [this] {
    std::string raw;
    if (!ReadWholeFile("/proc/self/cmdline", &raw)) return;
    // The arguments end in zeros; the last one's terminator goes.
    if (!raw.empty() && raw.back() == 0) raw.pop_back();
    for (char& c : raw) {
      if (c == 0) c = ' ';
    }
    command_line_ = FromUtf8(raw);
    have_command_line_ = true;
  });
  return have_command_line_ ? command_line_.c_str() : nullptr;
}

}  // namespace wanmeter::platform::linux_backend
