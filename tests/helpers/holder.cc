// Stands in for another process of the meter that holds a data file open:
// "read" as a reader does, "write" as a writer does. Prints "held" once it
// holds the file (or "fail N" with the error), then keeps it until its
// standard input ends.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/linux/files.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  bool exclusive = std::strcmp(argv[1], "write") == 0;
  int fd = -1;
  unsigned code =
      wanmeter::platform::linux_backend::OpenLocked(argv[2], exclusive, &fd);
  if (code != 0) {
    std::printf("fail %u\n", code);
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  ::close(fd);
  return 0;
}
