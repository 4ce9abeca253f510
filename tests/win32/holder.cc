// Stands in for another process of the meter on Windows.
//
// "read PATH" holds a data file as a reader does (GENERIC_READ, shared with
// readers), "write PATH" as a writer that rewrites it in place (GENERIC_WRITE,
// shared with nobody): it prints "held" once it holds the file (or "fail N"
// with the error), then keeps it until its standard input ends.
//
// "release NAME [COUNT]" opens the named semaphore NAME, as the other host
// process does, releases COUNT units (one when not given) and ends: status 0
// when it did. "take NAME" opens it and takes one unit without waiting; its
// status is what the wait returned (0, or 258 when there was none).
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/win32/files.h"
#include "platform/win32/sync.h"

namespace {

std::wstring Wide(const char* text) {
  const std::string narrow = text;
  return std::wstring(narrow.begin(), narrow.end());
}

int Hold(const std::wstring& path, bool writer) {
  void* handle = nullptr;
  unsigned code = wanmeter::platform::win32_backend::OpenShared(path.c_str(), writer, &handle).code();
  if (code != 0) {
    std::printf("fail %u\n", code);
    std::fflush(stdout);
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  char c;
  while (_read(0, &c, 1) > 0) {
  }
  wanmeter::platform::win32_backend::CloseFile(handle);
  return 0;
}

int Release(const std::wstring& name, int count) {
  wanmeter::platform::win32_backend::Win32Sync sync;
  std::unique_ptr<wanmeter::platform::Semaphore> semaphore;
  return sync.CreateNamedSemaphore(name.c_str(), 0, 0x7fffffff, &semaphore).ok() &&
                 semaphore->Release(count).ok()
             ? 0
             : 1;
}

int Take(const std::wstring& name) {
  wanmeter::platform::win32_backend::Win32Sync sync;
  std::unique_ptr<wanmeter::platform::Semaphore> semaphore;
  if (!sync.CreateNamedSemaphore(name.c_str(), 0, 0x7fffffff, &semaphore).ok()) return -1;
  std::uint32_t signalled = wanmeter::platform::kWaitFailed;
  sync.WaitForOne(*semaphore, 0, &signalled);
  return static_cast<int>(signalled);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "release") == 0) {
    return Release(Wide(argv[2]), std::atoi(argv[3]));
  }
  if (argc != 3) return 2;
  if (std::strcmp(argv[1], "release") == 0) return Release(Wide(argv[2]), 1);
  if (std::strcmp(argv[1], "take") == 0) return Take(Wide(argv[2]));
  return Hold(Wide(argv[2]), std::strcmp(argv[1], "write") == 0);
}
