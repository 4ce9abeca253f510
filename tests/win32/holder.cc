// Stands in for another process of the meter that holds a data file open on
// Windows: "read" as a reader does (GENERIC_READ, shared with readers),
// "write" as a writer that rewrites the file in place (GENERIC_WRITE, shared
// with nobody). Prints "held" once it holds the file (or "fail N" with the
// error), then keeps it until its standard input ends.
#include <io.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32/files.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const bool writer = std::strcmp(argv[1], "write") == 0;
  const std::string narrow = argv[2];
  const std::wstring path(narrow.begin(), narrow.end());
  void* handle = nullptr;
  unsigned code = wanmeter::platform::win32_backend::OpenShared(path.c_str(), writer, &handle);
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
