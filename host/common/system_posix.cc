#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/common/format.h"
#include "host/common/system.h"

namespace wanmeter::host {

const char kPathSeparators[] = "/";

std::string ProgramDirectory() {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  return DirectoryOf(std::string(self, static_cast<std::size_t>(n)));
}

void UseBinaryOutput() {}

int BecomeProgram(const char* name, char** argv) {
  const std::string directory = ProgramDirectory();
  const std::string path = directory.empty() ? std::string(name) : directory + "/" + name;
  ::execv(path.c_str(), argv);
  std::fprintf(stderr, "wanmeter: cannot start %s: %s\n", EscapeForDisplay(path).c_str(), std::strerror(errno));
  return 1;
}

void ShareOneHeap() { ::mallopt(M_ARENA_MAX, 1); }

void ReturnFreedMemory() { ::malloc_trim(0); }

}  // namespace wanmeter::host
