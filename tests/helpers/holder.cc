// Stands in for another process of the meter that holds a data file open:
// "read" as a reader does, "write" as a writer does. Prints "held" once it
// holds the file (or "fail N" with the error), then keeps it until its
// standard input ends.
//
// "stage TARGET" stands in for a writer in the middle of a save: it stages a
// file for TARGET holding "staged by another process", prints "held", and
// once its standard input ends commits it; its status is 0 when the commit
// succeeded. Killed before that, it leaves its staged file behind as a
// writer that dies mid-save does.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/linux/files.h"

namespace {

void WaitForEndOfInput() {
  char c;
  while (::read(0, &c, 1) > 0) {
  }
}

int Stage(const char* target) {
  const std::string narrow = target;
  const std::wstring wide(narrow.begin(), narrow.end());
  wanmeter::platform::linux_backend::LinuxFileSystem files;
  std::unique_ptr<wanmeter::platform::StagedFile> staged;
  static constexpr char kText[] = "staged by another process";
  unsigned code = files.StageFile(wide.c_str(), &staged).code();
  if (code == 0) code = staged->Write(kText, sizeof kText - 1).code();
  if (code != 0) {
    std::printf("fail %u\n", code);
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  WaitForEndOfInput();
  return staged->Commit().ok() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (std::strcmp(argv[1], "stage") == 0) return Stage(argv[2]);
  bool exclusive = std::strcmp(argv[1], "write") == 0;
  int fd = -1;
  unsigned code = wanmeter::platform::linux_backend::OpenLocked(argv[2], exclusive, &fd).code();
  if (code != 0) {
    std::printf("fail %u\n", code);
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  WaitForEndOfInput();
  ::close(fd);
  return 0;
}
